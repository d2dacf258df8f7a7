// Reads the desktop's appearance settings from the XDG desktop portal on the
// D-Bus session bus, and watches them change.
//
// The portal's Settings interface is asked for "color-scheme" in namespace
// "org.freedesktop.appearance" and "text-scaling-factor" in
// "org.gnome.desktop.interface", with ReadOne (falling back to Read, which older
// portals have alone), never starting a portal that is not running, each call
// given about 200 ms. Its SettingChanged signal is watched from before the first
// read, so no change falls between reading and watching. With no session bus, no
// portal or no answer, nothing is reported and nothing is printed: the desktop
// then simply has nothing to say.
//
// The first reads' answer is held for WaitForFirst, so that the first settings a
// caller sends can carry it; only when the caller has stopped waiting does it go
// to onReading like a change.
//
// Thread rules: a SettingsWatcher is made, waited for and destroyed on one thread
// (the main thread); its own thread, which alone loads the bus library and
// touches the bus, calls onReading.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::internal::portal {

// What the portal said; a member is set only when the portal gave that setting.
struct Reading {
  // 0: no preference, 1: prefer dark, 2: prefer light.
  std::optional<uint32_t> colorScheme;
  std::optional<double> textScalingFactor;

  bool Empty() const { return !colorScheme && !textScalingFactor; }
  // Takes every setting that newer gives, keeping the others.
  void Merge(const Reading& newer);
  friend bool operator==(const Reading&, const Reading&) = default;
};

class SettingsWatcher {
 public:
  // Starts the watcher's thread. onReading runs on that thread: with what the
  // first reads gave, when they gave anything and WaitForFirst has stopped waiting
  // for it, then once for each SettingChanged of a setting above, with that setting
  // alone. It must not block on the thread that destroys the watcher.
  explicit SettingsWatcher(std::function<void(const Reading&)> onReading);
  // Stops the thread wherever it is (connecting, waiting for an answer or for a
  // signal) and waits until it has ended.
  ~SettingsWatcher();
  SettingsWatcher(const SettingsWatcher&) = delete;
  SettingsWatcher& operator=(const SettingsWatcher&) = delete;

  // Waits, until deadline at the latest, for the first reads to be answered (or
  // for the portal to turn out unreachable), and gives what they said, possibly
  // nothing; none when the deadline came first, and the answer then goes to
  // onReading when it comes. Once, on the thread that made the watcher.
  std::optional<Reading> WaitForFirst(std::chrono::steady_clock::time_point deadline);

 private:
  void run();
  // The watcher's thread: hands the first reads' answer to WaitForFirst; false
  // when that has stopped waiting, and the answer is the caller's to report.
  bool deliverFirst(const Reading& reading);

  std::function<void(const Reading&)> onReading_;
  std::mutex firstLock_;
  std::condition_variable firstAnswered_;
  std::optional<Reading> first_;  // the answer, until WaitForFirst takes it
  bool firstGivenUp_ = false;     // WaitForFirst has stopped waiting
  int stopFd_ = -1;               // an eventfd: readable once the watcher is to stop
  std::thread thread_;
};

}  // namespace tarnwick::internal::portal

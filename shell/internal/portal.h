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
// Thread rules: a SettingsWatcher is made and destroyed on one thread (the main
// thread); its own thread, which alone loads the bus library and touches the
// bus, calls onReading.
#pragma once

#include <cstdint>
#include <functional>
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
  // Starts the watcher's thread. onReading runs on that thread: once with what
  // the first reads gave (when they gave anything), then once for each
  // SettingChanged of a setting above, with that setting alone. It must not block
  // on the thread that destroys the watcher.
  explicit SettingsWatcher(std::function<void(const Reading&)> onReading);
  // Stops the thread wherever it is (connecting, waiting for an answer or for a
  // signal) and waits until it has ended.
  ~SettingsWatcher();
  SettingsWatcher(const SettingsWatcher&) = delete;
  SettingsWatcher& operator=(const SettingsWatcher&) = delete;

 private:
  void run();

  std::function<void(const Reading&)> onReading_;
  int stopFd_ = -1;  // an eventfd: readable once the watcher is to stop
  std::thread thread_;
};

}  // namespace tarnwick::internal::portal

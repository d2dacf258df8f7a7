// The settings plugin: tells the framework on "flutter/settings" (JSON message
// codec, a bare JSON object) the text scale, whether to always use a 24-hour
// clock and the platform brightness, once before the first frame and again
// whenever one of them changes. It handles no message from the framework.
//
// Brightness and text scale follow the desktop portal (internal/portal.h) when
// one runs; without it, a GTK theme that ends in "-dark" or ":dark" (GTK_THEME)
// means dark and the text scale is 1. The 24-hour clock follows the time
// locale's preferred hour cycle. The pixel ratio is not counted into the text
// scale: it comes from the monitor already.
//
// The portal is asked early in start-up (AskPortal), and the first message waits
// for its answer, firstAnswerLimit from the ask at most: a dark desktop's app then
// starts dark rather than light and switching a moment later. Only without an
// answer by then do the fallbacks go first, and a later answer follows.
//
// Thread rules: AskPortal, InitPlugin, Stop and the drain of MainThreadTasker()
// run on the main thread, which alone touches the plugin's state and sends. The
// portal watcher's thread only queues its readings on MainThreadTasker() and wakes
// the main loop, so it never waits for the main thread and can be stopped at any
// time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/builtin/builtin_context.h"
#include "shell/internal/portal.h"
#include "shell/internal/tasker.h"
#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

struct Settings {
  double textScaleFactor = 1.0;
  bool alwaysUse24HourFormat = false;
  std::string platformBrightness = "light";

  friend bool operator==(const Settings&, const Settings&) = default;
};

// "dark" or "light": the portal's colour scheme where it states a preference
// (1 dark, 2 light), else a GTK theme named "<name>-dark" or "<name>:dark", else light.
std::string platformBrightness(std::optional<uint32_t> colorScheme, const std::optional<std::string>& gtkTheme);

// The text scales taken from the desktop: beyond them no layout stays usable, so a
// value outside is a fault of the desktop's, not a wish of the user's.
inline constexpr double minTextScaleFactor = 0.5;
inline constexpr double maxTextScaleFactor = 4.0;

// The portal's text scaling factor when it is finite and from minTextScaleFactor to
// maxTextScaleFactor, else 1.
double textScaleFactor(std::optional<double> textScalingFactor);

// Whether the preferred hour cycle of the POSIX locale name ("de_DE", "en_US")
// counts the hours of a 24-hour day: the hour letter that ICU's pattern
// generator gives the "j" skeleton, read from CLDR's time data. A name ICU
// cannot use gives false, which leaves the clock to the app's own locale.
bool alwaysUse24HourFormat(const std::string& timeLocale);

// The settings as the framework reads them.
plugin::Value settingsMessage(const Settings& settings);

// How long, from the ask, the first message waits for the portal's answer: a
// running portal answers in a few milliseconds.
inline constexpr auto firstAnswerLimit = std::chrono::milliseconds(200);

class settingsPlugin : public Plugin, public builtinPlugin {
 public:
  // Starts watching the portal, and asking it, while the rest of start-up goes
  // on. Does nothing when already watching.
  void AskPortal();

  // Sends the settings, with the portal's first answer when it comes within
  // firstAnswerLimit of the ask (AskPortal, made here when start-up has not).
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  // How long InitPlugin waited for the portal's first answer.
  std::chrono::steady_clock::duration FirstAnswerWait() const { return firstAnswerWait_; }

  // Stops watching the portal and applies what it handed over before it stopped.
  // Does nothing when not watching. Main thread.
  void Stop();

  // The readings handed over by the portal watcher; the main loop drains it.
  internal::tasker::Tasker& MainThreadTasker() { return tasker_; }

  // Takes the wake-up of the main loop, which the watcher calls once a reading is
  // queued. Before InitPlugin, on the main thread.
  void useContext(const BuiltinContext& context) override;

 private:
  // Takes a reading into the portal's state and sends the settings if they changed. Main thread.
  void apply(const internal::portal::Reading& reading);
  // Takes a reading into the portal's state, saying so when its text scale is refused.
  void take(const internal::portal::Reading& reading);
  Settings current() const;
  // Sends sent_; a refusal is printed, not returned. Main thread.
  void send();

  // Set on the main thread while the watcher's thread may already call it.
  std::mutex wakeLock_;
  std::function<void()> wakeMainLoop_;
  std::chrono::steady_clock::time_point askedAt_;
  std::chrono::steady_clock::duration firstAnswerWait_{};
  std::shared_ptr<plugin::BasicMessageChannel> channel_;
  std::optional<std::string> gtkTheme_;
  bool alwaysUse24HourFormat_ = false;
  internal::portal::Reading portal_;
  Settings sent_;
  internal::tasker::Tasker tasker_;
  std::unique_ptr<internal::portal::SettingsWatcher> watcher_;
};

}  // namespace tarnwick

#include "shell/builtin/settings.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "shell/internal/locale.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/plugin/json_message_codec.h"

namespace tarnwick {

std::string platformBrightness(std::optional<uint32_t> colorScheme, const std::optional<std::string>& gtkTheme) {
  if (colorScheme == 1u) return "dark";
  if (colorScheme == 2u) return "light";
  // "no preference" (0), or no portal at all: the theme GTK applications are told to use.
  if (gtkTheme) {
    const std::string_view theme = *gtkTheme;
    if (theme.ends_with("-dark") || theme.ends_with(":dark")) return "dark";
  }
  return "light";
}

double textScaleFactor(std::optional<double> textScalingFactor) {
  if (textScalingFactor && std::isfinite(*textScalingFactor) && *textScalingFactor > 0) return *textScalingFactor;
  return 1.0;
}

bool alwaysUse24HourFormat(const std::string& timeLocale) {
  // ICU reads an empty name as its default locale, which is not the user's choice.
  if (timeLocale.empty()) return false;
  const icu::Locale locale = internal::locale::parseLocaleTag(timeLocale);
  if (locale.isBogus()) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"j"), status);
  if (U_FAILURE(status)) return false;
  // The first hour letter outside quoted literals ("HH 'Uhr'", "HH 'h'") tells:
  // H and k count 24 hours, h and K 12.
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t letter = pattern[i];
    if (letter == u'\'') {
      quoted = !quoted;
    } else if (!quoted && (letter == u'H' || letter == u'k')) {
      return true;
    } else if (!quoted && (letter == u'h' || letter == u'K')) {
      return false;
    }
  }
  return false;
}

plugin::Value settingsMessage(const Settings& settings) {
  return plugin::Value(plugin::ValueMap{
      {plugin::Value("textScaleFactor"), plugin::Value(settings.textScaleFactor)},
      {plugin::Value("alwaysUse24HourFormat"), plugin::Value(settings.alwaysUse24HourFormat)},
      {plugin::Value("platformBrightness"), plugin::Value(settings.platformBrightness)},
  });
}

Error settingsPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel_ = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/settings",
                                                                 plugin::JSONMessageCodec::Shared());
  const char* theme = std::getenv("GTK_THEME");
  gtkTheme_ = theme != nullptr ? std::optional<std::string>(theme) : std::nullopt;
  // Without any locale, times follow English, as the language does.
  alwaysUse24HourFormat_ =
      alwaysUse24HourFormat(internal::locale::DetectTimeLocale(internal::locale::ProcessSources()).value_or("en_US"));
  portal_ = {};
  sent_ = current();
  send();

  // Watcher thread: queues the reading for the main thread and returns at once.
  watcher_ = std::make_unique<internal::portal::SettingsWatcher>(
      [this, wake = wakeMainLoop_](const internal::portal::Reading& reading) {
        tasker_.Post([this, reading] { apply(reading); });
        if (wake) wake();
      });
  return {};
}

void settingsPlugin::Stop() {
  internal::assertMainThread();
  if (!watcher_) return;
  watcher_.reset();
  // What the watcher handed over is news the framework has not had; nothing of
  // this run may be left queued for a later one.
  tasker_.ExecuteTasks();
}

void settingsPlugin::apply(const internal::portal::Reading& reading) {
  internal::assertMainThread();
  if (reading.textScalingFactor && textScaleFactor(reading.textScalingFactor) != *reading.textScalingFactor) {
    internal::log::Printf("ignoring the desktop's text scaling factor {}: not a positive number",
                          *reading.textScalingFactor);
  }
  portal_.Merge(reading);
  Settings now = current();
  if (now == sent_) return;
  sent_ = std::move(now);
  send();
}

Settings settingsPlugin::current() const {
  return Settings{textScaleFactor(portal_.textScalingFactor), alwaysUse24HourFormat_,
                  platformBrightness(portal_.colorScheme, gtkTheme_)};
}

void settingsPlugin::send() {
  internal::assertMainThread();
  if (Error err = channel_->Send(settingsMessage(sent_))) {
    internal::log::Printf("failed to send the settings: {}", err.Text());
  }
}

}  // namespace tarnwick

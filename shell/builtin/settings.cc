#include "shell/builtin/settings.h"

#include <unicode/locid.h>
#include <unicode/ures.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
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
  if (textScalingFactor && std::isfinite(*textScalingFactor) && *textScalingFactor >= minTextScaleFactor &&
      *textScalingFactor <= maxTextScaleFactor) {
    return *textScalingFactor;
  }
  return 1.0;
}

namespace {

struct BundleCloser {
  void operator()(UResourceBundle* bundle) const { ures_close(bundle); }
};
using ResourceBundle = std::unique_ptr<UResourceBundle, BundleCloser>;

// The region of a region override ("-u-rg-gbzzzz" gives GB), if the locale has a
// usable one: it names the customs, the clock among them, the user follows.
std::string overrideRegion(const icu::Locale& locale) {
  char value[16] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = locale.getKeywordValue("rg", value, sizeof value - 1, status);
  if (U_FAILURE(status) || length != 6 || std::string_view(value + 2, 4) != "zzzz") return {};
  return {static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))),
          static_cast<char>(std::toupper(static_cast<unsigned char>(value[1])))};
}

// The hour letter ('h', 'H', 'K' or 'k') of an hour cycle keyword ("-u-hc-h23"), or 0.
char16_t hourCycleLetter(const icu::Locale& locale) {
  char value[8] = {};
  UErrorCode status = U_ZERO_ERROR;
  locale.getKeywordValue("hours", value, sizeof value - 1, status);
  if (U_FAILURE(status)) return 0;
  const std::string_view cycle = value;
  if (cycle == "h11") return u'K';
  if (cycle == "h12") return u'h';
  if (cycle == "h23") return u'H';
  if (cycle == "h24") return u'k';
  return 0;
}

// The hour letter a locale prefers, from CLDR's time data, keyed by language and
// region or by region alone, as ICU's pattern generator reads it for the "j"
// skeleton. Read directly, it costs a few table look-ups, where building a pattern
// generator loads every date pattern of the locale (milliseconds and megabytes at
// start-up for one letter).
char16_t preferredHourLetter(const icu::Locale& locale) {
  if (char16_t letter = hourCycleLetter(locale)) return letter;
  std::string language = locale.getLanguage();
  std::string region = overrideRegion(locale);
  if (region.empty()) region = locale.getCountry();
  if (language.empty() || region.empty()) {
    icu::Locale likely = locale;
    UErrorCode status = U_ZERO_ERROR;
    likely.addLikelySubtags(status);
    if (U_SUCCESS(status)) {
      language = likely.getLanguage();
      region = likely.getCountry();
    }
  }
  if (language.empty()) language = "und";
  if (region.empty()) region = "001";

  UErrorCode status = U_ZERO_ERROR;
  ResourceBundle supplemental(ures_openDirect(nullptr, "supplementalData", &status));
  ResourceBundle timeData(ures_getByKey(supplemental.get(), "timeData", nullptr, &status));
  if (U_FAILURE(status)) return u'H';
  for (const std::string& key : {std::string(language).append("_").append(region), region}) {
    UErrorCode entryStatus = U_ZERO_ERROR;
    ResourceBundle entry(ures_getByKey(timeData.get(), key.c_str(), nullptr, &entryStatus));
    if (U_FAILURE(entryStatus)) continue;
    int32_t length = 0;
    const UChar* preferred = ures_getStringByKey(entry.get(), "preferred", &length, &entryStatus);
    if (U_SUCCESS(entryStatus) && length > 0) return preferred[0];
  }
  // A region CLDR has no data for counts 24 hours, as the pattern generator does.
  return u'H';
}

}  // namespace

bool alwaysUse24HourFormat(const std::string& timeLocale) {
  // ICU reads an empty name as its default locale, which is not the user's choice.
  if (timeLocale.empty()) return false;
  const icu::Locale locale = internal::locale::parseLocaleTag(timeLocale);
  if (locale.isBogus()) return false;
  // H and k count 24 hours, h and K 12.
  const char16_t letter = preferredHourLetter(locale);
  return letter == u'H' || letter == u'k';
}

plugin::Value settingsMessage(const Settings& settings) {
  return plugin::Value(plugin::ValueMap{
      {plugin::Value("textScaleFactor"), plugin::Value(settings.textScaleFactor)},
      {plugin::Value("alwaysUse24HourFormat"), plugin::Value(settings.alwaysUse24HourFormat)},
      {plugin::Value("platformBrightness"), plugin::Value(settings.platformBrightness)},
  });
}

void settingsPlugin::useContext(const BuiltinContext& context) {
  internal::assertMainThread();
  std::lock_guard guard(wakeLock_);
  wakeMainLoop_ = context.wakeMainLoop;
}

void settingsPlugin::AskPortal() {
  internal::assertMainThread();
  if (watcher_) return;
  askedAt_ = std::chrono::steady_clock::now();
  // Watcher thread: queues the reading for the main thread and returns at once.
  watcher_ = std::make_unique<internal::portal::SettingsWatcher>([this](const internal::portal::Reading& reading) {
    tasker_.Post([this, reading] { apply(reading); });
    std::lock_guard guard(wakeLock_);
    if (wakeMainLoop_) wakeMainLoop_();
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
  AskPortal();
  const auto waitFrom = std::chrono::steady_clock::now();
  if (std::optional<internal::portal::Reading> first = watcher_->WaitForFirst(askedAt_ + firstAnswerLimit)) {
    take(*first);
  }
  firstAnswerWait_ = std::chrono::steady_clock::now() - waitFrom;
  sent_ = current();
  send();
  return {};
}

void settingsPlugin::Stop() {
  internal::assertMainThread();
  if (!watcher_) return;
  watcher_.reset();
  // What the watcher handed over is news the framework has not had; nothing of
  // this run may be left queued for a later one.
  tasker_.ExecuteTasks();
  channel_.reset();
}

void settingsPlugin::take(const internal::portal::Reading& reading) {
  if (reading.textScalingFactor && textScaleFactor(reading.textScalingFactor) != *reading.textScalingFactor) {
    internal::log::Printf("ignoring the desktop's text scaling factor {}: not a number from {} to {}; using 1",
                          *reading.textScalingFactor, minTextScaleFactor, maxTextScaleFactor);
  }
  portal_.Merge(reading);
}

void settingsPlugin::apply(const internal::portal::Reading& reading) {
  internal::assertMainThread();
  // A reading of a run whose start-up failed before the channel was made has nobody to go to.
  if (!channel_) return;
  take(reading);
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

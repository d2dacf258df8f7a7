#include "shell/builtin/settings.h"

#include <gtest/gtest.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/internal/locale.h"
#include "shell/plugin/json_message_codec.h"

namespace tarnwick {
namespace {

TEST(SettingsTest, BrightnessFromThePortalElseTheGtkTheme) {
  struct Case {
    std::optional<uint32_t> colorScheme;
    std::optional<std::string> gtkTheme;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1, std::nullopt, "dark"},
      {2, std::nullopt, "light"},
      {std::nullopt, std::nullopt, "light"},
      // A stated preference holds over the theme.
      {2, "Adwaita:dark", "light"},
      {1, "Adwaita", "dark"},
      // No preference, or no portal: the theme decides.
      {0, "Adwaita:dark", "dark"},
      {std::nullopt, "Adwaita-dark", "dark"},
      {std::nullopt, "Adwaita:light", "light"},
      {std::nullopt, "Darkly", "light"},
      {std::nullopt, "Adwaita-dark-blue", "light"},
      {std::nullopt, "dark", "light"},
      {std::nullopt, "", "light"},
      // Values beyond the three the portal defines state no preference.
      {7, "Adwaita:dark", "dark"},
      {7, std::nullopt, "light"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platformBrightness(c.colorScheme, c.gtkTheme), c.want)
        << "color-scheme " << (c.colorScheme ? std::to_string(*c.colorScheme) : "none") << ", GTK_THEME "
        << c.gtkTheme.value_or("unset");
  }
}

TEST(SettingsTest, TwentyFourHourClockFromTheLocalesPreferredHourPattern) {
  struct Case {
    std::string locale;
    bool want;
  };
  const std::vector<Case> cases = {
      {"en_US", false},
      {"en_GB", true},
      {"de_DE", true},  // "HH 'Uhr'": the quoted h is no hour
      {"fr_CA", true},  // "HH 'h'"
      {"ja_JP", true},
      {"ko_KR", false},
      {"zh_TW", false},
      {"en_IN", false},
      {"hi_IN", false},
      {"es_US", false},
      {"sv_SE", true},
      {"ru_RU", true},
      {"de", true},
      {"en", false},
      // POSIX names as LC_TIME gives them: the codeset and the modifier do not hide the locale.
      {"de_DE.UTF-8@euro", true},
      {"en_US.UTF-8", false},
      {"sr_RS@latin", true},
      // A language ICU does not know has the pattern of its root locale.
      {"xx_YY", true},
      // A region override names the region whose clock the user follows; a malformed one is passed over.
      {"en-US-u-rg-gbzzzz", true},
      {"en-GB-u-rg-uszzzz", false},
      {"en-u-rg-dezzzz", true},
      {"en-US-u-rg-gb", false},
      // An hour cycle keyword holds over the region and its override.
      {"en-GB-u-hc-h12", false},
      {"en-US-u-hc-h23-rg-uszzzz", true},
      // A name ICU cannot hold, and the empty one (ICU's own default), leave the clock to the app.
      {"", false},
      {std::string(200, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(alwaysUse24HourFormat(c.locale), c.want) << "locale '" << c.locale << "'";
}

// What ICU's pattern generator makes of the "j" skeleton for the locale: the hour
// letter of its best pattern, quoted literals skipped. The shell reads the same
// preference from CLDR's time data without building a generator.
std::optional<bool> patternGeneratorCounts24Hours(const std::string& timeLocale) {
  const icu::Locale locale = internal::locale::parseLocaleTag(timeLocale);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"j"), status);
  if (U_FAILURE(status)) return std::nullopt;
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t letter = pattern[i];
    if (letter == u'\'') {
      quoted = !quoted;
    } else if (!quoted && (letter == u'H' || letter == u'k' || letter == u'h' || letter == u'K')) {
      return letter == u'H' || letter == u'k';
    }
  }
  return std::nullopt;
}

TEST(SettingsTest, TwentyFourHourClockAgreesWithIcusPatternGenerator) {
  std::set<std::string> names;
  int32_t count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i) names.insert(available[i].getName());
  // Languages in regions of other customs, and regions CLDR has no time data for.
  for (const char* language : {"en", "de", "fr", "es", "ca", "ja", "zh", "ko", "ar", "hi", "pt", "xx"}) {
    names.insert(language);
    for (const char* region : {"US", "GB", "DE", "ES", "IN", "CA", "MX", "BR", "TW", "KR", "EG", "001", "YY"}) {
      names.insert(std::string(language) + "_" + region);
    }
  }
  // Tags with an hour cycle, valid or not, and regions without a language or gone
  // from use. (ICU 72's generator reads any region override as a region without
  // data, 24 hours; the shell follows the override's region, see the table above.)
  for (const char* tag : {"en-US-u-hc-h23", "de-DE-u-hc-h12", "en-u-hc-h11", "ja-JP-u-hc-h24", "en-US-u-hc-xyz",
                          "en-US-u-ca-japanese", "und-DE", "und", "de-DD", "en-YU"}) {
    names.insert(tag);
  }
  size_t compared = 0;
  for (const std::string& name : names) {
    const std::optional<bool> want = patternGeneratorCounts24Hours(name);
    if (!want) continue;
    ++compared;
    EXPECT_EQ(alwaysUse24HourFormat(name), *want) << "locale '" << name << "'";
  }
  EXPECT_GT(compared, names.size() * 9 / 10);
}

TEST(SettingsTest, TextScaleOnlyFromAUsableFactor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::optional<double>, double>> cases = {
      {std::nullopt, 1.0}, {1.25, 1.25},  {0.5, 0.5},   {4.0, 4.0},  {0.0, 1.0},   {-1.5, 1.0},   {nan, 1.0},
      {inf, 1.0},          {0.4999, 1.0}, {4.001, 1.0}, {1000, 1.0}, {1e308, 1.0}, {0.0001, 1.0},
  };
  for (const auto& [factor, want] : cases) {
    EXPECT_EQ(textScaleFactor(factor), want) << (factor ? std::to_string(*factor) : "none");
  }
}

TEST(SettingsTest, TheMessageIsTheJsonObjectTheFrameworkReads) {
  Expected<plugin::Bytes> bytes =
      plugin::JSONMessageCodec().EncodeMessage(settingsMessage(Settings{1.5, true, "dark"}));
  ASSERT_TRUE(bytes) << bytes.error().Text();
  // Compared unordered: the framework reads the members by name.
  const nlohmann::json got = nlohmann::json::parse(std::string(bytes->begin(), bytes->end()));
  EXPECT_EQ(got, nlohmann::json::parse(R"({"textScaleFactor": 1.5, "alwaysUse24HourFormat": true,
                                         "platformBrightness": "dark"})"));
  // The framework reads the factor as a double: a whole number keeps its fraction.
  bytes = plugin::JSONMessageCodec().EncodeMessage(settingsMessage(Settings{}));
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_NE(std::string(bytes->begin(), bytes->end()).find(R"("textScaleFactor":1.0)"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick

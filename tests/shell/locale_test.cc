/*
 * Checks the way from a locale string, or from the environment, to the language, country and
 * script codes that the engine receives. The conversion is tested alone with a table of tags, then
 * SendUserLocale runs against a recording engine. Its environment look-up is injected, so the
 * variables of the machine running the test do not decide the result.
 */
#include "shell/locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/recording_engine.h"

namespace tarnwick {
namespace {

using support::RecordingEngine;

// The codes the engine got, in the shell's own form.
std::vector<LocaleCodes> sentCodes(const RecordingEngine& engine) {
  std::vector<LocaleCodes> codes;
  for (const RecordingEngine::Locale& l : engine.Locales()) codes.push_back({l.language, l.country, l.script});
  return codes;
}

internal::locale::Sources environment(std::map<std::string, std::string> env) {
  // Captures env by value because the returned Sources outlives the parameter. An unset name gives
  // nullopt, which stays distinct from a variable set to nothing.
  return internal::locale::Sources{[env](const std::string& name) -> std::optional<std::string> {
                                     auto it = env.find(name);
                                     if (it == env.end()) return std::nullopt;
                                     return it->second;
                                   },
                                   "/nonexistent/tarnwick-locale-test/locale.conf"};
}

TEST(LocaleTest, CodesByLikelySubtags) {
  const std::vector<std::pair<std::string, LocaleCodes>> cases = {
      {"de", {"de", "DE", "Latn"}},
      {"de_DE", {"de", "DE", "Latn"}},
      {"en_US", {"en", "US", "Latn"}},
      {"en-GB", {"en", "GB", "Latn"}},
      {"zh_TW", {"zh", "TW", "Hant"}},
      {"zh-Hant", {"zh", "TW", "Hant"}},
      {"sr", {"sr", "RS", "Cyrl"}},
      {"pt_BR", {"pt", "BR", "Latn"}},
      {"ja", {"ja", "JP", "Jpan"}},
      {"und", {"en", "US", "Latn"}},
      {"", {"en", "US", "Latn"}},
      {"!!not a tag", {"en", "US", "Latn"}},
      {"xx", {"xx", "", "Zzzz"}},
      // POSIX modifiers: two name the script, the others are dropped like the codeset.
      {"de_DE@euro", {"de", "DE", "Latn"}},
      {"sr_RS@latin", {"sr", "RS", "Latn"}},
      {"sr_RS@cyrillic", {"sr", "RS", "Cyrl"}},
      {"sr@latin", {"sr", "RS", "Latn"}},
      {"uz_UZ@cyrillic", {"uz", "UZ", "Cyrl"}},
      {"ca_ES@valencia", {"ca", "ES", "Latn"}},
      {"sr_RS.UTF-8@latin", {"sr", "RS", "Latn"}},
      {"de_DE.UTF-8", {"de", "DE", "Latn"}},
  };
  // Missing parts are filled in from those given: zh-Hant gains TW, and zh_TW gains Hant. An empty
  // or malformed tag falls back to en/US/Latn, whereas xx keeps its language, with no country and
  // the script Zzzz.
  for (const auto& [tag, want] : cases) {
    LocaleCodes got = localeCodes(tag);
    EXPECT_EQ(got, want) << "tag '" << tag << "' gave " << got.Language << "/" << got.Country << "/" << got.Script;
  }
}

TEST(LocaleTest, SendsTheFirstDetectedLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    LocaleCodes want;
    std::string output;
  };
  // LANGUAGE and LC_ALL each win over LANG, and the first entry of a colon-separated list is
  // taken, so fr_CA:de_DE gives fr/CA. LANG set to C quietly gives the default, while an empty
  // environment gives the same codes with a line.
  const std::vector<Case> cases = {
      {{{"LANG", "de_DE.UTF-8"}}, {"de", "DE", "Latn"}, ""},
      {{{"LANG", "C"}}, {"en", "US", "Latn"}, ""},
      {{{"LANGUAGE", "fr_CA:de_DE"}, {"LANG", "C"}}, {"fr", "CA", "Latn"}, ""},
      {{{"LC_ALL", "sr_RS.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"sr", "RS", "Cyrl"}, ""},
      {{}, {"en", "US", "Latn"}, "tarnwick: failed to detect locale code: detect: not detected\n"},
  };
  for (const auto& c : cases) {
    // A new engine for each case, so that the count below covers this send alone.
    RecordingEngine engine;
    testing::internal::CaptureStdout();
    SendUserLocale(engine, environment(c.env));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    std::vector<LocaleCodes> sent = sentCodes(engine);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.want) << sent[0].Language << "/" << sent[0].Country;
  }
}

TEST(LocaleTest, EngineRefusalIsReportedAndStartUpGoesOn) {
  RecordingEngine engine;
  engine.Refuse(RecordingEngine::Call::Locale,
                Error("FlutterEngineUpdateLocales returned result code 2 (invalid arguments)"));
  testing::internal::CaptureStdout();
  SendUserLocale(engine, environment({{"LANG", "de_DE.UTF-8"}}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: FlutterEngineUpdateLocales returned result code 2 (invalid arguments)\n");
  // The recorder keeps the refused call too, so one entry means the send was tried and not
  // repeated.
  EXPECT_EQ(engine.Locales().size(), 1u);
}

}  // namespace
}  // namespace tarnwick

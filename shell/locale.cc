#include "shell/locale.h"

#include <unicode/localebuilder.h>
#include <unicode/locid.h>

#include <algorithm>
#include <string_view>

#include "shell/internal/log.h"

namespace tarnwick {

namespace {

// The script a POSIX "@" modifier names; other modifiers ("@euro") say nothing
// about the language and are dropped like the codeset.
std::string_view modifierScript(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  return {};
}

}  // namespace

icu::Locale parseLocaleTag(const std::string& tag) {
  std::string_view name = tag;
  std::string_view modifierScriptCode;
  if (size_t at = name.find('@'); at != std::string_view::npos) {
    modifierScriptCode = modifierScript(name.substr(at + 1));
    name = name.substr(0, at);
  }
  // ICU parses only "-" separated tags; POSIX names use "_" and may carry a codeset.
  std::string bcp47(name.substr(0, name.find('.')));
  std::replace(bcp47.begin(), bcp47.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(bcp47, status);
  if (U_FAILURE(status)) {
    locale.setToBogus();
    return locale;
  }
  if (!modifierScriptCode.empty()) {
    status = U_ZERO_ERROR;
    icu::Locale withScript =
        icu::LocaleBuilder().setLocale(locale).setScript(modifierScriptCode).build(status);
    if (U_SUCCESS(status)) locale = withScript;
  }
  return locale;
}

LocaleCodes localeCodes(const std::string& tag) {
  icu::Locale locale = parseLocaleTag(tag);
  if (locale.isBogus()) locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  locale.addLikelySubtags(status);
  std::string script = locale.getScript();
  if (script.empty()) script = "Zzzz";
  return LocaleCodes{locale.getLanguage(), locale.getCountry(), script};
}

void SendUserLocale(embedder::FlutterEngine& engine) {
  SendUserLocale(engine, internal::locale::ProcessSources());
}

void SendUserLocale(embedder::FlutterEngine& engine, const internal::locale::Sources& sources) {
  std::string tag = "en";
  if (auto tags = internal::locale::Detect(sources); !tags) {
    internal::log::Printf("failed to detect locale code: {}", tags.error().Text());
  } else {
    tag = tags->front();
  }
  LocaleCodes codes = localeCodes(tag);
  if (Error error = engine.UpdateSystemLocale(codes.Language, codes.Country, codes.Script)) {
    internal::log::Line(error.Text());
  }
}

}  // namespace tarnwick

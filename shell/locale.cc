#include "shell/locale.h"

#include <unicode/locid.h>

#include <algorithm>

#include "shell/internal/log.h"

namespace tarnwick {

LocaleCodes localeCodes(const std::string& tag) {
  // ICU parses only "-" separated tags; POSIX names use "_".
  std::string bcp47 = tag;
  std::replace(bcp47.begin(), bcp47.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(bcp47, status);
  if (U_FAILURE(status)) locale = icu::Locale::getRoot();
  status = U_ZERO_ERROR;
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

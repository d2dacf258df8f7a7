/*
 * Works out language, country and script codes and hands them to the engine. SendUserLocale takes
 * the first detected tag, or "en" when detection fails, and passes it through localeCodes, so the
 * fallback is expanded like a detected tag. Errors are logged and go no further.
 */
#include "shell/locale.h"

#include <unicode/locid.h>

#include <algorithm>
#include <string_view>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick {

LocaleCodes localeCodes(const std::string& tag) {
  icu::Locale locale = internal::locale::parseLocaleTag(tag);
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
  internal::assertMainThread();
  std::string tag = "en";
  if (auto tags = internal::locale::Detect(sources); !tags) {
    internal::log::Printf("failed to detect locale code: {}", tags.error().Text());
  } else {
    // front() relies on Detect giving at least one tag whenever it succeeds.
    tag = tags->front();
  }
  LocaleCodes codes = localeCodes(tag);
  if (Error error = engine.UpdateSystemLocale(codes.Language, codes.Country, codes.Script)) {
    internal::log::Line(error.Text());
  }
}

}  // namespace tarnwick

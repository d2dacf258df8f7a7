// Tells the engine the user's preferred locale, once, during start-up.
//
// The first detected tag is reduced to language, country and script by ICU's
// likely-subtags rules ("de" gives de / DE / Latn; "Zzzz" when no script is
// known). Failed detection is reported and English sent; a refusal by the engine
// is reported and start-up goes on.
//
// Thread rules: main thread (it calls the engine).
#pragma once

#include <unicode/locid.h>

#include <string>

#include "shell/embedder/embedder.h"
#include "shell/internal/locale.h"

namespace tarnwick {

// The three codes the engine takes.
struct LocaleCodes {
  std::string Language;
  std::string Country;
  std::string Script;

  friend bool operator==(const LocaleCodes&, const LocaleCodes&) = default;
};

// A detected tag as an ICU locale: "_" accepted for "-", a POSIX codeset
// (".UTF-8") dropped; of the "@" modifiers, "latin" and "cyrillic" give the
// script and the others are dropped. Bogus when the tag does not parse.
icu::Locale parseLocaleTag(const std::string& tag);

// The tag (as parseLocaleTag reads it) with its likely subtags filled in; a tag
// that does not parse counts as undetermined, which gives English.
LocaleCodes localeCodes(const std::string& tag);

// Detects the user's locale from the process's environment and sends it.
void SendUserLocale(embedder::FlutterEngine& engine);
// The same, from the given sources.
void SendUserLocale(embedder::FlutterEngine& engine, const internal::locale::Sources& sources);

}  // namespace tarnwick

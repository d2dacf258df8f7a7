// Detection of the user's preferred locales from the environment and the
// locale.conf files, without running any command.
//
// Sources, the first that yields anything wins: LANGUAGE (split at ":"); the
// first non-empty of LC_ALL, LC_MESSAGES, LANG (the codeset after "." dropped,
// an "@" modifier kept; "C" and "POSIX" stand for "en_US"); the first locale.conf that exists among XDG_CONFIG_HOME's,
// HOME/.config's (each only when the variable names an absolute directory) and
// the system's, read as KEY=value lines for the same keys. Only a regular file
// of at most 64 KiB is read, without blocking; any other (a FIFO, a device, a
// huge file) is passed over as if absent, with a line that says why.
//
// Thread rules: any thread; nothing is cached.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/internal/errors.h"

namespace tarnwick::internal::locale {

struct Sources {
  // The value of an environment variable, or none when it is not set.
  std::function<std::optional<std::string>(const std::string& name)> Getenv;
  // The system-wide file, read when neither user directory has one.
  std::filesystem::path SystemLocaleConf = "/etc/locale.conf";
};

// The process's environment and /etc/locale.conf.
Sources ProcessSources();

// The preferred locales as language tags ("_" may stand for "-"), best first.
// Errors: "detect: not detected" when no source yields anything;
// "detect via locale conf: <path>: <reason>" when a locale.conf exists but cannot be read.
[[nodiscard]] Expected<std::vector<std::string>> Detect(const Sources& sources);

// The locale whose conventions times follow, as a POSIX name cut before its "."
// and its "@" ("de_DE" of "de_DE.UTF-8@euro"; "C" and "POSIX" stand for "en_US"):
// the first non-empty of LC_ALL, LC_TIME, LANG, then the same keys in the first
// locale.conf that exists. None when no source names one, or when that file
// cannot be read (Detect reports it).
std::optional<std::string> DetectTimeLocale(const Sources& sources);

}  // namespace tarnwick::internal::locale

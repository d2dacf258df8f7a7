#include "shell/internal/locale.h"

#include <unicode/localebuilder.h>
#include <unicode/locid.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "shell/internal/log.h"

namespace tarnwick::internal::locale {
namespace {

// The script a POSIX "@" modifier names; other modifiers ("@euro") say nothing
// about the language and are dropped like the codeset.
std::string_view modifierScript(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  return {};
}

constexpr std::array<const char*, 3> kLocaleKeys = {"LC_ALL", "LC_MESSAGES", "LANG"};
// Times follow LC_TIME, not the language of messages; LANGUAGE does not apply to them.
constexpr std::array<const char*, 3> kTimeLocaleKeys = {"LC_ALL", "LC_TIME", "LANG"};

// A POSIX locale name (language_TERRITORY.codeset@modifier) as a tag: the
// codeset is dropped, the modifier kept for the tag parser (it may name the
// script), and the C locale (also called POSIX), which names no language,
// stands for American English.
std::string fromPosixName(std::string_view name) {
  size_t at = name.find('@');
  std::string_view modifier = at == std::string_view::npos ? std::string_view() : name.substr(at);
  std::string_view base = name.substr(0, std::min(at, name.find('.')));
  if (base == "C" || base == "POSIX") return "en_US";
  if (base.empty()) return "";
  return std::string(base) + std::string(modifier);
}

// LANGUAGE is a priority list; gettext passes over empty entries, and so do we.
std::vector<std::string> splitLanguage(std::string_view text) {
  std::vector<std::string> tags;
  while (!text.empty()) {
    size_t colon = text.find(':');
    std::string_view piece = text.substr(0, colon);
    if (!piece.empty()) tags.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return tags;
}

std::string systemError(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

// locale.conf holds a few short lines; anything larger is not one.
constexpr size_t kMaxLocaleConfSize = size_t{64} * 1024;

// Closes the descriptor whichever way the read ends.
struct fileDescriptor {
  int fd;
  ~fileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file; none when it does not exist, or when it is no regular file or
// too large (a line says which): a FIFO would block start-up and a device or a
// huge file would be read without end. An error when it cannot be read.
Expected<std::optional<std::string>> readFile(const std::filesystem::path& path) {
  const auto ignored = [&path](std::string_view reason) -> std::optional<std::string> {
    log::Printf("ignoring the locale file {}: {}", log::Foreign(path.string()), reason);
    return std::nullopt;
  };
  // Non-blocking, so that opening a FIFO returns at once; the type is checked
  // on the opened file, so it cannot change between the check and the read.
  fileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return Fail(systemError(path, errno));
  }
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return Fail(systemError(path, errno));
  if (!S_ISREG(info.st_mode)) return ignored("not a regular file");
  if (static_cast<uint64_t>(info.st_size) > kMaxLocaleConfSize) {
    return ignored(fmt::format("larger than {} bytes", kMaxLocaleConfSize));
  }
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(systemError(path, errno));
    }
    text.append(buffer.data(), static_cast<size_t>(n));
    // The file may grow while it is read.
    if (text.size() > kMaxLocaleConfSize) return ignored(fmt::format("larger than {} bytes", kMaxLocaleConfSize));
  }
  return text;
}

// The value of key in KEY=value lines: a line counts only with exactly one "="
// and a non-empty value; enclosing double quotes are stripped.
std::optional<std::string> confValue(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    if (value.empty() || line.substr(0, eq) != key) continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// A directory named by the environment, or none when the variable is unset or
// names no absolute path: an empty or relative value would make the file be read
// from whatever the current directory happens to be.
std::optional<std::filesystem::path> directoryFrom(const Sources& sources, const std::string& name) {
  auto value = sources.Getenv(name);
  if (!value) return std::nullopt;
  std::filesystem::path directory(*value);
  if (!directory.is_absolute()) return std::nullopt;
  return directory;
}

// The first locale.conf that exists, in the order the user's settings override the system's.
std::vector<std::filesystem::path> confCandidates(const Sources& sources) {
  std::vector<std::filesystem::path> paths;
  if (auto xdg = directoryFrom(sources, "XDG_CONFIG_HOME")) paths.push_back(*xdg / "locale.conf");
  if (auto home = directoryFrom(sources, "HOME")) paths.push_back(*home / ".config" / "locale.conf");
  paths.push_back(sources.SystemLocaleConf);
  return paths;
}

Expected<std::vector<std::string>> fromLocaleConf(const Sources& sources, std::span<const char* const> keys) {
  for (const auto& path : confCandidates(sources)) {
    auto text = readFile(path);
    if (!text) return Fail(text.error().Wrap("detect via locale conf"));
    if (!*text) continue;
    for (const char* key : keys) {
      if (auto value = confValue(**text, key)) {
        std::string tag = fromPosixName(*value);
        if (tag.empty()) continue;  // LC_ALL="" leaves the choice to the next key
        return std::vector<std::string>{tag};
      }
    }
    break;
  }
  return Fail("detect: not detected");
}

// The first of keys that is set and not empty in the environment, as a tag; none
// when that one names no locale either, which leaves the choice to locale.conf.
std::optional<std::string> fromVariables(const Sources& sources, std::span<const char* const> keys) {
  for (const char* key : keys) {
    if (auto value = sources.Getenv(key); value && !value->empty()) {
      if (std::string tag = fromPosixName(*value); !tag.empty()) return tag;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

Sources ProcessSources() {
  return Sources{[](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }};
}

Expected<std::vector<std::string>> Detect(const Sources& sources) {
  if (auto language = sources.Getenv("LANGUAGE"); language && !language->empty()) {
    if (auto tags = splitLanguage(*language); !tags.empty()) return tags;
  }
  if (auto tag = fromVariables(sources, kLocaleKeys)) return std::vector<std::string>{*tag};
  return fromLocaleConf(sources, kLocaleKeys);
}

std::optional<std::string> DetectTimeLocale(const Sources& sources) {
  std::optional<std::string> tag = fromVariables(sources, kTimeLocaleKeys);
  if (!tag) {
    if (auto tags = fromLocaleConf(sources, kTimeLocaleKeys)) tag = tags->front();
  }
  // A modifier ("@euro") names no other clock, and ICU refuses it in a POSIX name.
  if (tag) tag = tag->substr(0, tag->find('@'));
  if (tag && tag->empty()) return std::nullopt;
  return tag;
}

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
    icu::Locale withScript = icu::LocaleBuilder().setLocale(locale).setScript(modifierScriptCode).build(status);
    if (U_SUCCESS(status)) locale = withScript;
  }
  return locale;
}

}  // namespace tarnwick::internal::locale

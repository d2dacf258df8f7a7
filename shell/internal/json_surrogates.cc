#include "shell/internal/json_surrogates.h"

#include <cstdint>

namespace tarnwick::plugin {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";
constexpr size_t kEscapeLength = 6;  // \uXXXX

// The code unit of the \uXXXX escape at `at`, or none when there is none.
std::optional<uint16_t> unicodeEscape(std::string_view json, size_t at) {
  if (at + kEscapeLength > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
  uint16_t unit = 0;
  for (size_t i = at + 2; i < at + kEscapeLength; ++i) {
    char c = json[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    unit = static_cast<uint16_t>(unit * 16 + digit);
  }
  return unit;
}

bool isLead(uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isTrail(uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> MendLoneSurrogates(std::string_view json) {
  std::optional<std::string> mended;
  size_t at = json.find('\\');
  while (at != std::string_view::npos && at + 1 < json.size()) {
    std::optional<uint16_t> unit = unicodeEscape(json, at);
    if (!unit) {
      // Any other escape is two characters long; "\\" must not start a new one.
      at = json.find('\\', at + 2);
      continue;
    }
    size_t next = at + kEscapeLength;
    if (isLead(*unit)) {
      std::optional<uint16_t> following = unicodeEscape(json, next);
      if (following && isTrail(*following)) {
        at = json.find('\\', next + kEscapeLength);
        continue;
      }
    }
    if (isLead(*unit) || isTrail(*unit)) {
      if (!mended) mended.emplace(json);
      mended->replace(at, kEscapeLength, kReplacementEscape);
    }
    at = json.find('\\', next);
  }
  return mended;
}

}  // namespace tarnwick::plugin

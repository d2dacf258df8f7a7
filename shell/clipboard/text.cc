/*
 * Converts clipboard text in both directions, leaving ICU to decode UTF-8 and judge what is
 * malformed, while Latin-1 is encoded by hand.
 */
#include "shell/clipboard/text.h"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tarnwick::clipboard {

std::string validUTF8(std::string_view bytes) {
  std::string utf8;
  // The round trip through UTF-16 does the repair; well-formed text comes back unchanged.
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(utf8);
  return utf8;
}

std::string latin1ToUTF8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size() * 2);
  for (char byte : latin1) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      utf8.push_back(byte);
    } else {
      // Codes 0x80 to 0xFF need exactly two bytes: 0xE9 gives 0xC3, then 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}

std::string utf8ToLatin1(std::string_view utf8) {
  std::string latin1;
  // Enough for any input, as each pass consumes at least one byte and appends one.
  latin1.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t at = 0;
  while (at < length) {
    UChar32 code = 0;
    // A malformed sequence gives a negative code.
    U8_NEXT(bytes, at, length, code);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro advances `at` itself
    latin1.push_back(code >= 0 && code <= 0xFF ? static_cast<char>(code) : '?');
  }
  return latin1;
}

}  // namespace tarnwick::clipboard

// The text encodings a clipboard speaks on X: UTF-8 (UTF8_STRING and its MIME
// names) and ISO 8859-1 (STRING, by the ICCCM). Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::clipboard {

// Another application may offer bytes that are not UTF-8: each malformed
// sequence becomes U+FFFD, so the text still reaches the framework.
std::string validUTF8(std::string_view bytes);

// ISO 8859-1 bytes as UTF-8: every byte is the code point of the same value.
std::string latin1ToUTF8(std::string_view latin1);

// UTF-8 text as ISO 8859-1 for a paste that asks for STRING: a character
// outside Latin-1 becomes "?", and so does each malformed sequence.
std::string utf8ToLatin1(std::string_view utf8);

}  // namespace tarnwick::clipboard

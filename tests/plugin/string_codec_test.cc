/*
 * Checks that StringCodec sends a text as its bare UTF-8 bytes, with no type byte and no size.
 * Null and the empty string both become an empty message, which decodes to the empty string, so a
 * null does not survive the round trip. Text is validated in both directions, with a different
 * error text for each.
 */
#include "shell/plugin/string_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tarnwick::plugin {
namespace {

// The message is exactly as long as the text's UTF-8 form: é takes two bytes and the emoji four.
TEST(StringCodec, EncodesNullAndValidText) {
  const std::vector<std::pair<Value, Bytes>> cases = {
      {Value(), {}},
      {Value(""), {}},
      {Value("abc"), {0x61, 0x62, 0x63}},
      {Value("é😀"), {0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}},
  };
  for (const auto& [value, bytes] : cases) {
    Expected<Bytes> encoded = StringCodec().EncodeMessage(value);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    EXPECT_EQ(*encoded, bytes);
  }
}

// The kind is what counts, not the content: a byte list holding the letter a is refused as not a
// string, while a string with bad bytes gets the UTF-8 error.
TEST(StringCodec, RefusesOtherKindsAndInvalidText) {
  const std::string notString = "invalid type provided to message codec: expected message to be of type string";
  const std::string notUTF8 = "error encoding message to bytes, string message is not valid UTF-8 encoded";
  // The last three rows are well-shaped sequences with forbidden meanings: C0 AF spells the slash,
  // 0x2F, in two bytes, ED A0 80 is U+D800, and F4 90 80 80 is 0x110000.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(int32_t{1}), notString},       {Value(Bytes{0x61}), notString},
      {Value(RawJson{"\"a\""}), notString}, {Value("\xff"), notUTF8},
      {Value("ab\xc3"), notUTF8},            // cut-off sequence
      {Value("\xc0\xaf"), notUTF8},          // overlong form
      {Value("\xed\xa0\x80"), notUTF8},      // surrogate
      {Value("\xf4\x90\x80\x80"), notUTF8},  // beyond U+10FFFF
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    Expected<Bytes> encoded = StringCodec().EncodeMessage(value);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().Text(), text);
  }
}

TEST(StringCodec, DecodesEmptyAndValidText) {
  // An empty message decodes to the empty string whether or not it has a buffer.
  EXPECT_EQ(StringCodec().DecodeMessage({}), Value(""));
  EXPECT_EQ(StringCodec().DecodeMessage(Bytes{}), Value(""));

  // One buffer gives three messages by length: none of it, the text up to the end of é, and the
  // whole with its NUL.
  const std::array<uint8_t, 4> storage = {0x61, 0xC3, 0xA9, 0x00};
  const std::span<const uint8_t> bytes(storage);
  EXPECT_EQ(StringCodec().DecodeMessage(bytes.first(0)), Value(""));
  EXPECT_EQ(StringCodec().DecodeMessage(bytes.first(3)), Value("aé"));
  // A NUL byte is valid UTF-8 and kept.
  EXPECT_EQ(StringCodec().DecodeMessage(bytes), Value(std::string("a\xc3\xa9\0", 4)));
}

// One bad sequence refuses the whole message, even after a valid letter as in 61 C3; nothing is
// replaced or dropped.
TEST(StringCodec, RefusesBytesThatAreNotUTF8) {
  for (const Bytes& bytes : {Bytes{0xFF}, Bytes{0x61, 0xC3}, Bytes{0xC0, 0xAF}, Bytes{0xED, 0xA0, 0x80}}) {
    Expected<Value> decoded = StringCodec().DecodeMessage(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Text(), "error decoding bytes to message, bytes are not valid UTF-8 encoded");
  }
}

}  // namespace
}  // namespace tarnwick::plugin

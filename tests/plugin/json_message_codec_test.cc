/*
 * Checks JSONMessageCodec in both directions: values are written as bare JSON text, while incoming
 * text is checked for validity and handed on unparsed as RawJson. The empty message and null stand
 * for each other.
 */
#include "shell/plugin/json_message_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::plugin {
namespace {

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(JSONMessageCodec, EncodesTheBareValue) {
  // The map is given as b, a and written as a, b, so members come out sorted. RawJson keeps its
  // inner space.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(ValueMap{{Value("b"), Value(true)}, {Value("a"), Value(1.5)}}), R"({"a":1.5,"b":true})"},
      {Value(ValueList{Value("x"), Value(int32_t{2}), Value()}), R"(["x",2,null])"},
      {Value("text"), R"("text")"},
      {Value(RawJson{R"({"k": [1]})"}), R"({"k": [1]})"},
  };
  for (const auto& [value, text] : cases) {
    Expected<Bytes> encoded = JSONMessageCodec().EncodeMessage(value);
    ASSERT_TRUE(encoded) << encoded.error().Text();
    EXPECT_EQ(std::string(encoded->begin(), encoded->end()), text);
  }
  // Null is the empty message, as the framework's codec has it.
  EXPECT_EQ(JSONMessageCodec().EncodeMessage(Value()), Bytes());
}

TEST(JSONMessageCodec, RefusesWhatJsonCannotCarry) {
  // JSON has no member names other than strings, and no NaN.
  for (const Value& value : {Value(ValueMap{{Value(int32_t{1}), Value(true)}}), Value(std::nan(""))}) {
    Expected<Bytes> encoded = JSONMessageCodec().EncodeMessage(value);
    ASSERT_FALSE(encoded);
    // rfind from position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(encoded.error().Text().rfind("failed to encode json message: ", 0), 0u) << encoded.error().Text();
  }
}

TEST(JSONMessageCodec, DecodesCheckedTextAsItStands) {
  EXPECT_EQ(JSONMessageCodec().DecodeMessage({}), Value());
  EXPECT_EQ(JSONMessageCodec().DecodeMessage(bytesOf(R"( {"a": [1, 2.5]} )")), Value(RawJson{R"( {"a": [1, 2.5]} )"}));
  EXPECT_EQ(JSONMessageCodec().DecodeMessage(bytesOf("true")), Value(RawJson{"true"}));
  // In turn: an unclosed object, a trailing comma, a byte that is not UTF-8, and two values in one
  // message.
  for (const std::string& bad : {std::string("{"), std::string("[1,]"), std::string("\"\xff\""), std::string("1 2")}) {
    Expected<Value> decoded = JSONMessageCodec().DecodeMessage(bytesOf(bad));
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().Text().rfind("failed to decode json message: ", 0), 0u) << decoded.error().Text();
  }
}

}  // namespace
}  // namespace tarnwick::plugin

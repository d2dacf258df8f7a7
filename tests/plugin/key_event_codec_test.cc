/*
 * Checks the codec for key event records, which writes members in the order given and ignores the
 * content of replies.
 */
#include "shell/plugin/key_event_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/plugin/json.h"

namespace tarnwick::plugin {
namespace {

TEST(KeyEventJSONMessageCodec, WritesTheRecordInItsOwnMemberOrder) {
  // The names are not in alphabetical order, so a writer that sorted them would fail the
  // comparison below.
  const Json event = {{"keymap", "linux"}, {"character", "a"},  {"keyCode", 65},  {"modifiers", 0},
                      {"type", "keydown"}, {"toolkit", "glfw"}, {"scanCode", 38}, {"unicodeScalarValues", 97}};
  Expected<Bytes> encoded = keyEventJSONMessageCodec().EncodeMessage(Value(event));
  ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
  EXPECT_EQ(std::string(encoded->begin(), encoded->end()),
            R"({"keymap":"linux","character":"a","keyCode":65,"modifiers":0,"type":"keydown",)"
            R"("toolkit":"glfw","scanCode":38,"unicodeScalarValues":97})");
}

TEST(KeyEventJSONMessageCodec, PassesWriterErrorsOn) {
  // The byte 0xff cannot occur in UTF-8, which makes the JSON writer fail.
  Expected<Bytes> encoded = keyEventJSONMessageCodec().EncodeMessage(Value(Json{{"character", "\xff"}}));
  ASSERT_FALSE(encoded.has_value());
  EXPECT_NE(encoded.error().Text().find("invalid UTF-8"), std::string::npos) << encoded.error().Text();
}

TEST(KeyEventJSONMessageCodec, DecodesAnyReplyToNull) {
  // An empty reply, broken JSON and arbitrary bytes: a codec that parsed its input would fail on
  // the last two.
  for (const Bytes& reply : {Bytes{}, Bytes{'{', '"', 'x'}, Bytes{0xFF, 0x00}}) {
    Expected<Value> decoded = keyEventJSONMessageCodec().DecodeMessage(reply);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->IsNull());
  }
}

}  // namespace
}  // namespace tarnwick::plugin

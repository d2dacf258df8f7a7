/*
 * Calls keyeventPlugin's key callback directly and compares the JSON it sends on flutter/keyevent
 * with exact text. The fixture replaces the lookup of key names and passes in a
 * recordingMessenger, so neither a window nor an engine takes part. InitPlugin has to run before
 * the first key event, because it hands the plugin the messenger that the tests read afterwards.
 * The last test goes the other way and calls the handler that the plugin registered on the
 * channel.
 */
#include "shell/key_events.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

using plugin::Bytes;

// Records sends as their text; keeps the channel handlers; fails every send while `refuse` is set.
class recordingMessenger : public plugin::BinaryMessenger {
 public:
  Error Send(const std::string& channel, Bytes binaryMessage) override {
    // A refused message returns before it is recorded, so sent holds only the messages that were
    // accepted.
    if (refuse) return Error("engine not running");
    sent.push_back({channel, std::string(binaryMessage.begin(), binaryMessage.end())});
    return {};
  }
  Expected<Bytes> SendWithReply(const std::string&, Bytes) override { return Fail("not used"); }
  void SetChannelHandler(const std::string& channel, plugin::ChannelHandlerFunc handler) override {
    handlers[channel] = std::move(handler);
  }

  bool refuse = false;
  std::vector<std::pair<std::string, std::string>> sent;
  std::map<std::string, plugin::ChannelHandlerFunc> handlers;
};

class KeyEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A US layout's names for the keys these tests press; every other key has none.
    plugin.keyName = [](int key, int) -> std::string {
      switch (key) {
        case GLFW_KEY_A:
          return "a";
        case GLFW_KEY_APOSTROPHE:
          // Two bytes in UTF-8 but one code point, U+00E9. The 233 expected as unicodeScalarValues
          // therefore shows that the name is decoded, not cut to its first byte.
          return "\u00e9";
        default:
          return "";
      }
    };
    // An Error counts as true when it holds a failure, so ASSERT_FALSE means that InitPlugin
    // succeeded.
    ASSERT_FALSE(plugin.InitPlugin(messenger));
  }

  // Declared before the plugin and so destroyed after it, since the plugin is given a reference to
  // it.
  recordingMessenger messenger;
  keyeventPlugin plugin;
};

TEST_F(KeyEventsTest, EachKeyCallbackSendsOneEventInTheFrameworksForm) {
  struct keyCase {
    const char* name;
    int key, scancode, action, mods;
    std::string json;
  };
  // A held key goes out as another keydown, and its modifiers are GLFW's bits: shift 1 plus caps
  // lock 16 gives 17. A key without a name keeps an empty character but has no
  // unicodeScalarValues, and a scancode of 0 leaves out scanCode.
  const keyCase cases[] = {
      {"a letter", GLFW_KEY_A, 38, GLFW_PRESS, 0,
       R"({"keymap":"linux","character":"a","keyCode":65,"modifiers":0,"type":"keydown","toolkit":"glfw",)"
       R"("scanCode":38,"unicodeScalarValues":97})"},
      {"a held letter with modifiers", GLFW_KEY_A, 38, GLFW_REPEAT, GLFW_MOD_SHIFT | GLFW_MOD_CAPS_LOCK,
       R"({"keymap":"linux","character":"a","keyCode":65,"modifiers":17,"type":"keydown","toolkit":"glfw",)"
       R"("scanCode":38,"unicodeScalarValues":97})"},
      {"a release", GLFW_KEY_A, 38, GLFW_RELEASE, 0,
       R"({"keymap":"linux","character":"a","keyCode":65,"modifiers":0,"type":"keyup","toolkit":"glfw",)"
       R"("scanCode":38,"unicodeScalarValues":97})"},
      {"a name outside ASCII", GLFW_KEY_APOSTROPHE, 48, GLFW_PRESS, 0,
       "{\"keymap\":\"linux\",\"character\":\"\u00e9\",\"keyCode\":39,\"modifiers\":0,\"type\":\"keydown\","
       "\"toolkit\":\"glfw\",\"scanCode\":48,\"unicodeScalarValues\":233}"},
      {"an arrow", GLFW_KEY_LEFT, 113, GLFW_PRESS, 0,
       R"({"keymap":"linux","character":"","keyCode":263,"modifiers":0,"type":"keydown","toolkit":"glfw",)"
       R"("scanCode":113})"},
      {"a key GLFW does not know", GLFW_KEY_UNKNOWN, 200, GLFW_PRESS, 0,
       R"({"keymap":"linux","character":"","keyCode":-1,"modifiers":0,"type":"keydown","toolkit":"glfw",)"
       R"("scanCode":200})"},
      {"no scancode", GLFW_KEY_LEFT, 0, GLFW_RELEASE, 0,
       R"({"keymap":"linux","character":"","keyCode":263,"modifiers":0,"type":"keyup","toolkit":"glfw"})"},
  };
  for (const keyCase& c : cases) {
    SCOPED_TRACE(c.name);
    messenger.sent.clear();
    plugin.sendKeyEvent(nullptr, c.key, c.scancode, c.action, c.mods);
    EXPECT_THAT(messenger.sent, testing::ElementsAre(std::pair{std::string("flutter/keyevent"), c.json}));
  }
}

TEST_F(KeyEventsTest, AnUnknownActionIsPrintedAndNothingIsSent) {
  testing::internal::CaptureStdout();
  // GLFW's actions are 0 for release, 1 for press and 2 for repeat, so 3 is the first value
  // outside them.
  plugin.sendKeyEvent(nullptr, GLFW_KEY_A, 38, 3, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: failed to Normalize key event: unknown key event type: 3\n");
  EXPECT_THAT(messenger.sent, testing::IsEmpty());
}

TEST_F(KeyEventsTest, AFailedSendPrintsTheEventsFieldsInOrder) {
  messenger.refuse = true;
  testing::internal::CaptureStdout();
  // GLFW_MOD_CONTROL is 2, the fourth field of the printed event.
  plugin.sendKeyEvent(nullptr, GLFW_KEY_A, 38, GLFW_PRESS, GLFW_MOD_CONTROL);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: Failed to send raw_keyboard event {linux a 65 2 keydown glfw 38 97  }: "
            "failed to send outgoing message: engine not running\n");
}

TEST_F(KeyEventsTest, MessagesFromTheFrameworkOnTheChannelAreAnsweredEmpty) {
  // Checked before the handler is looked up with [], which would add an empty function for a
  // missing channel, and calling that would throw.
  ASSERT_EQ(messenger.handlers.count("flutter/keyevent"), 1u);
  struct recordingSender : plugin::ResponseSender {
    void Send(Bytes reply) override { replies.push_back(std::move(reply)); }
    std::vector<Bytes> replies;
  };
  auto sender = std::make_shared<recordingSender>();
  const std::string text = R"({"handled":true})";
  Error err = messenger.handlers["flutter/keyevent"](Bytes(text.begin(), text.end()), sender);
  EXPECT_FALSE(err) << err.Text();
  // One reply with no bytes, which is not the same as no reply.
  EXPECT_THAT(sender->replies, testing::ElementsAre(Bytes{}));
}

}  // namespace
}  // namespace tarnwick

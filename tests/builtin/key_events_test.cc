/*
 * Drives keyeventPlugin by calling its GLFW callbacks directly, without a window, and compares
 * what comes out at two recorders: JSON messages at the messenger and key data at the engine.
 * KeyEventsTest connects the messenger alone, while KeyDataTest adds a context with an engine,
 * after which a key sends its key data first and its raw message behind it. There, the down of a
 * typing key is held until its character, another key or flushHeldKey() releases it, so a test has
 * to bring one of these about before it reads the recorders.
 */
#include "shell/builtin/key_events.h"

#include <fmt/format.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/plugin/json.h"
#include "shell/plugin/standard_method_codec.h"
#include "tests/support/call_order.h"
#include "tests/support/keymap.h"
#include "tests/support/recording_engine.h"
#include "tests/support/recording_messenger.h"

namespace tarnwick {
namespace {

using plugin::Bytes;
using support::RecordingEngine;
using support::RecordingMessenger;

class KeyEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A US layout's names for the keys these tests press; every other key has none.
    plugin.keyName = [](int key, int) -> std::string {
      switch (key) {
        case GLFW_KEY_A:
          return "a";
        case GLFW_KEY_APOSTROPHE:
          return "\u00e9";
        default:
          return "";
      }
    };
    // InitPlugin returns an error that tests true on failure. A fatal failure in SetUp makes
    // GoogleTest skip the test body, so no test runs on a plugin that is only half set up.
    ASSERT_FALSE(plugin.InitPlugin(messenger));
  }

  RecordingMessenger messenger;
  keyeventPlugin plugin;
};

TEST_F(KeyEventsTest, EachKeyCallbackSendsOneEventInTheFrameworksForm) {
  struct keyCase {
    const char* name;
    int key, scancode, action, mods;
    std::string json;
  };
  // The JSON is compared as text, so the order of the fields counts too. The modifiers are GLFW's
  // bits unchanged: Shift (1) and Caps Lock (16) give 17. unicodeScalarValues is the code point of
  // the key's name, 97 for "a" and 233 for U+00E9, and is left out when the name is empty;
  // scanCode is left out when it is 0. A repeat is sent as keydown, like a press.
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
    messenger.Clear();
    plugin.sendKeyEvent(nullptr, c.key, c.scancode, c.action, c.mods);
    // No character callback follows here, so this sends a down that may still be waiting for one.
    // Each case must yield exactly one message.
    plugin.flushHeldKey();
    EXPECT_THAT(messenger.SentTexts(), testing::ElementsAre(std::pair{std::string("flutter/keyevent"), c.json}));
  }
}

TEST_F(KeyEventsTest, AnUnknownActionIsPrintedAndNothingIsSent) {
  testing::internal::CaptureStdout();
  // GLFW's actions are 0 for release, 1 for press and 2 for repeat, so 3 is the first value past
  // them.
  plugin.sendKeyEvent(nullptr, GLFW_KEY_A, 38, 3, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: failed to Normalize key event: unknown key event type: 3\n");
  EXPECT_THAT(messenger.Sent(), testing::IsEmpty());
}

TEST_F(KeyEventsTest, AFailedSendPrintsTheEventsFieldsInOrder) {
  messenger.Refuse(Error("engine not running"));
  testing::internal::CaptureStdout();
  // The printed fields follow the order of the JSON: 2 is GLFW_MOD_CONTROL, 38 the scancode and 97
  // the code point of "a". The text given to Refuse() ends the line.
  plugin.sendKeyEvent(nullptr, GLFW_KEY_A, 38, GLFW_PRESS, GLFW_MOD_CONTROL);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: Failed to send raw_keyboard event {linux a 65 2 keydown glfw 38 97  }: "
            "failed to send outgoing message: engine not running\n");
}

TEST_F(KeyEventsTest, MessagesFromTheFrameworkOnTheChannelAreAnsweredEmpty) {
  const std::string text = R"({"handled":true})";
  RecordingMessenger::Delivery delivery = messenger.Deliver("flutter/keyevent", text);
  EXPECT_FALSE(delivery.error) << delivery.error.Text();
  // Exactly one reply with no bytes in it; the "handled" value gets no answer of its own.
  EXPECT_THAT(delivery.reply->Texts(), testing::ElementsAre(""));
}

class KeyDataTest : public KeyEventsTest {
 protected:
  void SetUp() override {
    KeyEventsTest::SetUp();
    context.engine = &engine;
    context.unhandledPress = [this](int key) { unhandled.push_back(key); };
    plugin.useContext(context);
  }
  // Read by the plugin as it goes, so a test may still change it.
  BuiltinContext context;
  // The key data the engine got so far, as "data TYPE PHYSICAL LOGICAL 'CHARACTER'", and with
  // withRaw the raw messages among them as "raw TYPE KEYCODE", in the order they went out;
  // then forgotten.
  std::vector<std::string> take(bool withRaw = false) {
    // The two recorders keep separate lists, but their order numbers compare across both. The log
    // puts the lines in that order, which is how a test sees a raw message following its key data.
    support::OrderedLog log;
    for (const RecordingEngine::KeyEventCall& call : engine.KeyEvents()) {
      const embedder::KeyEvent& e = call.event;
      // The type shows as its number: in these tests 1 is an up, 2 a down and 3 a repeat.
      // "synthesized" is appended only when the flag is set, so an expected line without it also
      // checks that the flag is off.
      log.Add(call.stamp.order, fmt::format("data {} {:#x} {:#x} '{}'{}", static_cast<int>(e.Type), e.Physical,
                                            e.Logical, e.Character, e.Synthesized ? " synthesized" : ""));
    }
    if (withRaw) {
      for (const support::SentMessage& sent : messenger.Sent()) {
        plugin::Json raw = plugin::Json::parse(sent.message);
        log.Add(sent.order, fmt::format("raw {} {}", raw["type"].get<std::string>(), raw["keyCode"].get<int>()));
      }
    }
    // Both recorders are emptied even when the raw messages were not asked for, so that those
    // don't turn up in a later take(true).
    engine.Clear();
    messenger.Clear();
    return log.Lines();
  }
  void key(int key, int scancode, int action, int mods = 0) {
    plugin.sendKeyEvent(nullptr, key, scancode, action, mods);
  }

  RecordingEngine engine;
  std::vector<int> unhandled;
};

TEST_F(KeyDataTest, KeyDataGoesFirstAndATypingKeyWaitsForItsCharacter) {
  // The raw messages are taken with the key data, so the order of the two kinds shows.
  struct step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> sent;
  };
  // The steps share one plugin and build on each other, so they can't be reordered or removed
  // singly. For instance, Escape is pressed in the step about the next key and not released
  // afterwards, which is why the press in the last step counts as a down of a held key and sends
  // an event with zero ids.
  const step steps[] = {
      {"a typing key waits", [&] { key(GLFW_KEY_A, 38, GLFW_PRESS); }, {}},
      {"its character sends it",
       [&] { plugin.glfwCharCallback(nullptr, 'a'); },
       {"data 2 0x70004 0x61 'a'", "raw keydown 65"}},
      {"a repeat waits the same way", [&] { key(GLFW_KEY_A, 38, GLFW_REPEAT); }, {}},
      {"", [&] { plugin.glfwCharCallback(nullptr, 'a'); }, {"data 3 0x70004 0x61 'a'", "raw keydown 65"}},
      {"a release goes at once",
       [&] { key(GLFW_KEY_A, 38, GLFW_RELEASE); },
       {"data 1 0x70004 0x61 ''", "raw keyup 65"}},
      {"a key that types nothing goes at once",
       [&] { key(GLFW_KEY_ENTER, 36, GLFW_PRESS); },
       {"data 2 0x70028 0x10000000d ''", "raw keydown 257"}},
      {"", [&] { key(GLFW_KEY_ENTER, 36, GLFW_RELEASE); }, {"data 1 0x70028 0x10000000d ''", "raw keyup 257"}},
      {"Shift, then a shifted letter",
       [&] { key(GLFW_KEY_LEFT_SHIFT, 50, GLFW_PRESS); },
       {"data 2 0x700e1 0x200000102 ''", "raw keydown 340"}},
      {"", [&] { key(GLFW_KEY_A, 38, GLFW_PRESS, GLFW_MOD_SHIFT); }, {}},
      {"the character is the shifted one, the logical id the unshifted",
       [&] { plugin.glfwCharCallback(nullptr, 'A'); },
       {"data 2 0x70004 0x61 'A'", "raw keydown 65"}},
      {"the next key sends a held one whose character never came",
       [&] {
         key(GLFW_KEY_A, 38, GLFW_RELEASE, GLFW_MOD_SHIFT);
         key(GLFW_KEY_LEFT_SHIFT, 50, GLFW_RELEASE, GLFW_MOD_SHIFT);
         // This A is still held back when Escape arrives. It goes out first, with an empty
         // character, and then Escape, which types nothing, goes at once.
         key(GLFW_KEY_A, 38, GLFW_PRESS);
         key(GLFW_KEY_ESCAPE, 9, GLFW_PRESS);
       },
       {"data 1 0x70004 0x61 ''", "raw keyup 65", "data 1 0x700e1 0x200000102 ''", "raw keyup 340",
        "data 2 0x70004 0x61 ''", "raw keydown 65", "data 2 0x70029 0x10000001b ''", "raw keydown 256"}},
      {"so does the end of the wait for window events",
       [&] {
         // No character comes for this key, so its logical id is made from the scancode: 200 is
         // 0xc8, the low part of 0x18000000c8.
         key(GLFW_KEY_UNKNOWN, 200, GLFW_PRESS);
         plugin.flushHeldKey();
       },
       {"data 2 0x70071 0x18000000c8 ''", "raw keydown -1"}},
      {"a down of a held key is empty, and its raw message still follows key data",
       [&] { key(GLFW_KEY_ESCAPE, 9, GLFW_PRESS); },
       {"data 2 0x0 0x0 ''", "raw keydown 256"}},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(take(true), s.sent);
  }
}

// The character typed is U+00C9, yet the logical id is 0xe9, its lowercase form. The id picked at
// the down is kept for the repeat and for the up, which brings no character with it.
TEST_F(KeyDataTest, AKeyWithoutACodeTakesTheCharacterItTypesForTheWholePress) {
  key(GLFW_KEY_UNKNOWN, 200, GLFW_PRESS);
  plugin.glfwCharCallback(nullptr, 0xc9);
  key(GLFW_KEY_UNKNOWN, 200, GLFW_REPEAT);
  plugin.glfwCharCallback(nullptr, 0xc9);
  key(GLFW_KEY_UNKNOWN, 200, GLFW_RELEASE);
  EXPECT_THAT(take(), testing::ElementsAre("data 2 0x70071 0xe9 '\u00c9'", "data 3 0x70071 0xe9 '\u00c9'",
                                           "data 1 0x70071 0xe9 ''"));
}

TEST_F(KeyDataTest, OnlyAPressTheFrameworkLeavesUnhandledIsReported) {
  key(GLFW_KEY_ESCAPE, 9, GLFW_PRESS);
  key(GLFW_KEY_ESCAPE, 9, GLFW_REPEAT);
  key(GLFW_KEY_ESCAPE, 9, GLFW_RELEASE);
  // Taking the callbacks also removes them from the recorder, so the second round below counts
  // two, for the Escape and Enter downs, and not three.
  std::vector<embedder::KeyEventCallback> answers = engine.TakeKeyAnswers();
  ASSERT_EQ(answers.size(), 1u) << "only the press asks for the answer";
  answers[0](false);
  EXPECT_THAT(unhandled, testing::ElementsAre(GLFW_KEY_ESCAPE));

  unhandled.clear();
  key(GLFW_KEY_ESCAPE, 9, GLFW_PRESS);
  key(GLFW_KEY_ESCAPE, 9, GLFW_RELEASE);
  key(GLFW_KEY_ENTER, 36, GLFW_PRESS);
  answers = engine.TakeKeyAnswers();
  ASSERT_EQ(answers.size(), 2u);
  answers[0](true);
  // An error in place of an answer doesn't count as unhandled: the key is reported only on a plain
  // false.
  answers[1](Fail("engine.SendKeyEvent() returned result code -1 (engine not running)"));
  EXPECT_THAT(unhandled, testing::IsEmpty()) << "handled, or never answered";
}

TEST_F(KeyDataTest, GetKeyboardStateAnswersTheKeysHeldNow) {
  // Plays the framework's part: encodes the call, delivers it on the keyboard channel and decodes
  // the single reply. The lambda returns a value, which rules out the ASSERT macros, so a missing
  // or undecodable reply comes back as the string "no answer" and fails the caller's comparison.
  auto keyboardState = [this]() -> plugin::Value {
    const plugin::StandardMethodCodec& codec = *plugin::StandardMethodCodec::Shared();
    auto call = codec.EncodeMethodCall({"getKeyboardState", plugin::Value()});
    EXPECT_TRUE(call.has_value());
    RecordingMessenger::Delivery delivery = messenger.Deliver("flutter/keyboard", *call);
    EXPECT_FALSE(delivery.error) << delivery.error.Text();
    std::vector<support::ReplyRecord::Reply> replies = delivery.reply->Replies();
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) return plugin::Value("no answer");
    auto state = codec.DecodeEnvelope(replies[0].bytes);
    EXPECT_TRUE(state.has_value() && !state->Failure);
    return state.has_value() ? state->Result : plugin::Value("no answer");
  };
  EXPECT_EQ(keyboardState(), plugin::Value(plugin::ValueMap{}));
  key(GLFW_KEY_LEFT_SHIFT, 50, GLFW_PRESS);
  key(GLFW_KEY_A, 38, GLFW_PRESS, GLFW_MOD_SHIFT);
  plugin.glfwCharCallback(nullptr, 'A');
  // Each entry maps a physical id to a logical one. The letter key is listed as 0x61 although it
  // typed "A", because Shift doesn't change the logical id.
  EXPECT_EQ(keyboardState(), plugin::Value(plugin::ValueMap{
                                 {plugin::Value(int64_t{0x70004}), plugin::Value(int64_t{0x61})},
                                 {plugin::Value(int64_t{0x700e1}), plugin::Value(int64_t{0x200000102})},
                             }));
  key(GLFW_KEY_A, 38, GLFW_RELEASE, GLFW_MOD_SHIFT);
  key(GLFW_KEY_LEFT_SHIFT, 50, GLFW_RELEASE, GLFW_MOD_SHIFT);
  EXPECT_EQ(keyboardState(), plugin::Value(plugin::ValueMap{}));
}

// One keymap's layout, counting how often it is asked for.
class FixedLayouts : public internal::keyboardlayout::LayoutSource {
 public:
  explicit FixedLayouts(const support::Keymap& keymap) : layout_(keymap.Layout()) {}
  const internal::keyboardlayout::KeyboardLayout& CurrentLayout() override {
    ++asked;
    return layout_;
  }
  int asked = 0;

 private:
  internal::keyboardlayout::KeyboardLayout layout_;
};

TEST_F(KeyDataTest, KeysAreNamedByTheLayoutAskedOnceAtTheirDown) {
  const support::Keymap russian("ru");
  ASSERT_TRUE(russian.Loaded());
  FixedLayouts layouts(russian);
  context.layouts = &layouts;
  // Ctrl+C on Russian: the letter key gives its US letter, whatever it types.
  key(GLFW_KEY_LEFT_CONTROL, 37, GLFW_PRESS);
  key(GLFW_KEY_C, 54, GLFW_PRESS, GLFW_MOD_CONTROL);
  key(GLFW_KEY_C, 54, GLFW_REPEAT, GLFW_MOD_CONTROL);
  key(GLFW_KEY_C, 54, GLFW_RELEASE, GLFW_MOD_CONTROL);
  key(GLFW_KEY_LEFT_CONTROL, 37, GLFW_RELEASE, GLFW_MOD_CONTROL);
  EXPECT_THAT(take(),
              testing::ElementsAre("data 2 0x700e0 0x200000100 ''", "data 2 0x70006 0x63 ''", "data 3 0x70006 0x63 ''",
                                   "data 1 0x70006 0x63 ''", "data 1 0x700e0 0x200000100 ''"));
  EXPECT_EQ(layouts.asked, 2) << "once at each down, never at a repeat or an up";

  // Keys GLFW gives no name keep their ids whatever the layout makes them type:
  // Enter, and the numpad's "(" that GLFW has no code for.
  key(GLFW_KEY_ENTER, 36, GLFW_PRESS);
  // 187 is 0xbb, the low part of the expected id 0x18000000bb. Unlike Enter, this down waits for a
  // character, so take() would miss it without the flush.
  key(GLFW_KEY_UNKNOWN, 187, GLFW_PRESS);
  plugin.flushHeldKey();
  EXPECT_THAT(take(), testing::ElementsAre("data 2 0x70028 0x10000000d ''", "data 2 0x700b6 0x18000000bb ''"));
}

TEST_F(KeyDataTest, AltGrIsNoAltWhereTheLayoutMakesItTheThirdLevel) {
  const support::Keymap german("de");
  ASSERT_TRUE(german.Loaded());
  FixedLayouts layouts(german);
  context.layouts = &layouts;
  // AltGr sets no Alt bit; nothing is synthesized around it.
  key(GLFW_KEY_RIGHT_ALT, 108, GLFW_PRESS);
  // All four calls pass no modifiers, even while AltGr is down. No character follows Q, so its
  // release is what sends the waiting down, with an empty character, ahead of the up.
  key(GLFW_KEY_Q, 24, GLFW_PRESS);
  key(GLFW_KEY_Q, 24, GLFW_RELEASE);
  key(GLFW_KEY_RIGHT_ALT, 108, GLFW_RELEASE);
  EXPECT_THAT(take(), testing::ElementsAre("data 2 0x700e6 0x200000105 ''", "data 2 0x70014 0x71 ''",
                                           "data 1 0x70014 0x71 ''", "data 1 0x700e6 0x200000105 ''"));
}

}  // namespace
}  // namespace tarnwick

#include "shell/builtin/text_input.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shell/builtin/key_events.h"
#include "shell/builtin/navigation.h"
#include "shell/plugin/json.h"
#include "tests/support/recording_messenger.h"

namespace tarnwick {
namespace {

using plugin::Json;
using support::ReplyRecord;

// One recorded send with its body already parsed, so tests can compare JSON values without
// depending on member order or spacing.
struct sentMessage {
  std::string channel;
  Json message;
};

// The reply envelope a record holds first.
Json envelope(const ReplyRecord& reply) {
  // A record without a reply yields the string "no reply" instead of indexing an empty vector, so
  // a missing answer shows up as a readable mismatch in the comparison.
  std::vector<std::string> texts = reply.Texts();
  return texts.empty() ? Json("no reply") : Json::parse(texts[0]);
}

// The two arrows get different codes so that a mix-up of left and right shows in the synthetic
// events. Other keys map to 0 in the keyScancode hook below.
constexpr int LeftScancode = 113;
constexpr int RightScancode = 114;

class TextInputTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(navigation->InitPlugin(messenger));
    ASSERT_FALSE(keyEvents->InitPlugin(messenger));
    keyEvents->keyName = [](int, int) { return std::string(); };
    input.keyScancode = [](int key) {
      return key == GLFW_KEY_LEFT ? LeftScancode : key == GLFW_KEY_RIGHT ? RightScancode : 0;
    };
    input.useContext(context);
    ASSERT_FALSE(input.InitPlugin(messenger));
  }

  // Delivers the method call (without "args" when args is empty) through the plugin's channel.
  std::shared_ptr<ReplyRecord> deliver(const std::string& method, const std::string& args) {
    // args is pasted in as it stands and must already be valid JSON text. With "null" the call
    // carries an explicit null; with an empty string the member is absent:
    // {"method":"TextInput.setClient"}.
    std::string text = R"({"method":")" + method + (args.empty() ? "\"}" : R"(","args":)" + args + "}");
    support::RecordingMessenger::Delivery delivery = messenger.Deliver("flutter/textinput", text);
    EXPECT_FALSE(delivery.error) << delivery.error.Text();
    return delivery.reply;
  }
  // The reply envelope of a main-thread method, which has answered before the call returns.
  Json call(const std::string& method, const std::string& args) {
    std::shared_ptr<ReplyRecord> reply = deliver(method, args);
    // A wait of zero milliseconds demands that the reply is already there. A method that answers
    // later fails here and has to go through deliver with a real wait, as the show and hide test
    // does.
    EXPECT_TRUE(reply->WaitReply(std::chrono::milliseconds(0))) << method;
    return envelope(*reply);
  }
  // Every send so far, parsed as JSON.
  std::vector<sentMessage> sentMessages() {
    // The result is a snapshot, parsed afresh on each call: sends made afterwards appear only when
    // the function is called again.
    std::vector<sentMessage> messages;
    for (const support::SentMessage& m : messenger.Sent()) messages.push_back({m.channel, Json::parse(m.message)});
    return messages;
  }
  // "channel method" (or "channel type" for key events) of every send, in order.
  std::vector<std::string> names() {
    std::vector<std::string> names;
    for (const sentMessage& m : sentMessages()) {
      // Key events have no "method" member, so their "type" is used instead. A message with
      // neither would make get<std::string> throw and fail the test.
      names.push_back(m.channel + " " +
                      (m.message.contains("method") ? m.message["method"] : m.message["type"]).get<std::string>());
    }
    return names;
  }
  // A fatal assertion inside a helper returns from the helper only; the calling test goes on after
  // the failure is recorded. The expected [null] is the success envelope for a method without a
  // result.
  void setClient(const std::string& args) { ASSERT_EQ(call("TextInput.setClient", args), Json::array({nullptr})); }
  void setState(const std::string& text, int base, int extent) {
    // The affinity is left out on purpose for the later comparisons: the states sent back then
    // carry the empty one that state() expects.
    Json state = {{"text", text}, {"selectionBase", base}, {"selectionExtent", extent}};
    ASSERT_EQ(call("TextInput.setEditingState", state.dump()), Json::array({nullptr}));
  }
  // The scancode passed is 0, so a non-zero scanCode in a sent event must have come from the
  // keyScancode hook and not from this press.
  void press(int key, int mods = 0, int action = GLFW_PRESS) { input.glfwKeyCallback(nullptr, key, 0, action, mods); }

  // The editing states sent so far, as [client id, state] arguments.
  std::vector<Json> updates() {
    // The default in value() lets key events, which have no method, pass through the filter
    // without throwing. Other text input messages are dropped too, so a test that must rule them
    // out also counts sentMessages.
    std::vector<Json> states;
    for (const sentMessage& m : sentMessages()) {
      if (m.message.value("method", "") == "TextInputClient.updateEditingState") states.push_back(m.message["args"]);
    }
    return states;
  }

  support::RecordingMessenger messenger;
  std::shared_ptr<navigationPlugin> navigation = std::make_shared<navigationPlugin>();
  std::shared_ptr<keyeventPlugin> keyEvents = std::make_shared<keyeventPlugin>();
  textinputPlugin input{keyEvents, navigation};
  // Read by the plugin as it goes (the hooks), so a test may set them at any time.
  BuiltinContext context;
};

// The state after an edit: the selection is collapsed, so base and extent are the same caret,
// counted in UTF-16 units.
Json state(const std::string& text, int selection) {
  return {{"text", text}, {"selectionBase", selection}, {"selectionExtent", selection}, {"selectionAffinity", ""}};
}

// Indices count UTF-16 units, in which a character outside the BMP takes two. Typing U+1F600 after
// "a" therefore moves the caret from 1 to 3.
TEST_F(TextInputTest, TypedCharactersEditTheTextInUTF16) {
  struct editCase {
    const char* name;
    const char* capitalization;
    std::optional<std::tuple<std::string, int, int>> start;  // none: the state of a fresh plugin
    std::u32string typed;
    std::vector<std::pair<std::string, int>> sent;  // text and caret after each character
  };
  // In the case with both ends inside pairs, "a", pair, "b", pair occupies units 0, 1-2, 3 and
  // 4-5. The ends 5 and 2 move back to 4 and 1, so units 1 to 3 are replaced: "ax" and the second
  // pair remain, with the caret at 2.
  const editCase cases[] = {
      {"into a fresh field, then outside the BMP",
       "TextCapitalization.none",
       std::nullopt,
       U"a\U0001F600",
       {{"a", 1}, {"a\U0001F600", 3}}},
      {"over a forward selection", "TextCapitalization.none", std::tuple{"abcd", 1, 3}, U"x", {{"axd", 2}}},
      {"over a backward selection", "TextCapitalization.none", std::tuple{"abcd", 3, 1}, U"x", {{"axd", 2}}},
      {"after a surrogate pair, before the rest",
       "TextCapitalization.none",
       std::tuple{"\U0001F600b", 2, 2},
       U"x",
       {{"\U0001F600xb", 3}}},
      {"over a selection holding a surrogate pair",
       "TextCapitalization.none",
       std::tuple{"a\U0001F600b", 1, 3},
       U"\u00e9",
       {{"a\u00e9b", 2}}},
      // An index between the halves of a pair moves to the pair's start: the character survives.
      {"with the caret inside a surrogate pair",
       "TextCapitalization.none",
       std::tuple{"\U0001F600", 1, 1},
       U"x",
       {{"x\U0001F600", 1}}},
      {"over a selection whose ends are inside surrogate pairs",
       "TextCapitalization.none",
       std::tuple{"a\U0001F600b\U0001F600", 5, 2},
       U"x",
       {{"ax\U0001F600", 2}}},
      {"upper-cased",
       "TextCapitalization.characters",
       std::tuple{"", 0, 0},
       U"\u00e9\u03c31,",
       {{"\u00c9", 1}, {"\u00c9\u03a3", 2}, {"\u00c9\u03a31", 3}, {"\u00c9\u03a31,", 4}}},
      {"other capitalisations change nothing",
       "TextCapitalization.words",
       std::tuple{"", 0, 0},
       U"\u00e9",
       {{"\u00e9", 1}}},
  };
  for (const editCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A plugin of its own per case keeps text and capitalisation from the previous case out, which
    // the first case relies on. Once it is initialised on the shared messenger, setClient and
    // setState must reach it and not the fixture's input, so characters go to fresh as well.
    textinputPlugin fresh(keyEvents, navigation);
    ASSERT_FALSE(fresh.InitPlugin(messenger));
    setClient(std::string(R"([7,{"textCapitalization":")") + c.capitalization + R"("}])");
    if (c.start) setState(std::get<0>(*c.start), std::get<1>(*c.start), std::get<2>(*c.start));
    messenger.Clear();
    for (char32_t character : c.typed) fresh.glfwCharCallback(nullptr, character);

    // One update is expected per typed character, not one for the whole string. The size check
    // after it rules out messages of another kind, which updates() would filter away.
    std::vector<Json> expected;
    for (const auto& [text, caret] : c.sent) expected.push_back(Json::array({7, state(text, caret)}));
    EXPECT_EQ(updates(), expected);
    EXPECT_EQ(sentMessages().size(), expected.size());
  }
}

Json composing(const std::string& text, int caret, int base, int extent) {
  Json sent = state(text, caret);
  sent["composingBase"] = base;
  sent["composingExtent"] = extent;
  return sent;
}

// The input method's pre-edit becomes the composing range, in UTF-16 units
// (the method counts code points); its commit takes the range's place.
TEST_F(TextInputTest, AnInputMethodsPreeditComposesAndItsCommitReplacesIt) {
  setClient(R"([3, {}])");
  setState("ab", 1, 1);
  input.imePreedit("\u4f60", 1);
  input.imeFlush();
  input.imePreedit("\u4f60\u597d", 2);
  input.imeFlush();
  // A code point outside the BMP: the caret after it is two units on.
  input.imePreedit("\U0001F600x", 1);
  input.imeFlush();
  // The method clears its pre-edit, then commits: the field gets the end alone.
  input.imePreedit("", 0);
  input.imeCommit("\u4f60\u597d");
  input.imeFlush();
  input.imeFlush();
  EXPECT_EQ(updates(), (std::vector<Json>{
                           Json::array({3, composing("a\u4f60b", 2, 1, 2)}),
                           Json::array({3, composing("a\u4f60\u597db", 3, 1, 3)}),
                           Json::array({3, composing("a\U0001F600xb", 3, 1, 4)}),
                           Json::array({3, state("a\u4f60\u597db", 3)}),
                       }));
}

TEST_F(TextInputTest, InputMethodEditsKeepTheRangeInsideTheText) {
  struct editCase {
    const char* name;
    std::string start;  // the state the framework sets, as JSON
    bool preedit;       // else a commit
    std::string text;
    uint32_t cursor;
    std::optional<Json> sent;  // none: nothing is sent
  };
  const editCase cases[] = {
      {"a pre-edit replaces the selection", R"({"text":"abcd","selectionBase":3,"selectionExtent":1})", true, "x", 1,
       composing("axd", 2, 1, 2)},
      {"a pre-edit replaces the framework's composing range",
       R"({"text":"abcd","selectionBase":3,"selectionExtent":3,"composingBase":1,"composingExtent":3})", true, "x", 0,
       composing("axd", 1, 1, 2)},
      {"a backward composing range from the framework is none",
       R"({"text":"abcd","selectionBase":4,"selectionExtent":4,"composingBase":3,"composingExtent":1})", true, "x", 1,
       composing("abcdx", 5, 4, 5)},
      {"a composing range past the text is none",
       R"({"text":"ab","selectionBase":0,"selectionExtent":0,"composingBase":0,"composingExtent":9})", true, "x", 1,
       composing("xab", 1, 0, 1)},
      {"a cursor past the pre-edit stops at its end", R"({"text":"","selectionBase":0,"selectionExtent":0})", true,
       "xy", 7, composing("xy", 2, 0, 2)},
      {"an empty pre-edit ends the composing and removes its text",
       R"({"text":"abcd","selectionBase":2,"selectionExtent":2,"composingBase":1,"composingExtent":3})", true, "", 0,
       state("ad", 1)},
      {"an empty pre-edit with nothing composed sends nothing",
       R"({"text":"ab","selectionBase":1,"selectionExtent":1})", true, "", 0, std::nullopt},
      {"a commit drops control characters", R"({"text":"ab","selectionBase":1,"selectionExtent":1})", false,
       "\u001bx\ny\u200dz", 0, state("axy\u200dzb", 5)},
      {"a commit of control characters alone sends nothing", R"({"text":"ab","selectionBase":1,"selectionExtent":1})",
       false, "\u001b", 0, std::nullopt},
  };
  for (const editCase& c : cases) {
    SCOPED_TRACE(c.name);
    messenger.Clear();
    setClient(R"([3, {}])");
    ASSERT_EQ(call("TextInput.setEditingState", c.start), Json::array({nullptr}));
    if (c.preedit) {
      input.imePreedit(c.text, c.cursor);
    } else {
      input.imeCommit(c.text);
    }
    input.imeFlush();
    std::vector<Json> expected;
    if (c.sent) expected.push_back(Json::array({3, *c.sent}));
    EXPECT_EQ(updates(), expected);
  }
}

TEST_F(TextInputTest, TheClientHookFollowsSetClientAndClearClient) {
  std::vector<bool> told;
  context.clientAttached = [&](bool attached) { told.push_back(attached); };
  setClient(R"([3, {}])");
  ASSERT_EQ(call("TextInput.clearClient", ""), Json::array({nullptr}));
  // Without a client the method's text has nowhere to go.
  input.imePreedit("x", 1);
  input.imeCommit("y");
  input.imeFlush();
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(updates(), std::vector<Json>{});
}

// What the input method is told of the client: its kind before it is
// attached, and that it goes and comes back with clearClient, hide and show.
TEST_F(TextInputTest, TheInputMethodHearsOfTheClientsKindAndOfHideAndShow) {
  std::vector<std::string> told;
  context.clientAttached = [&](bool attached) { told.push_back(attached ? "attached" : "detached"); };
  context.clientConfigured = [&](const argSetClientConf& conf) {
    told.push_back(conf.InputType.Name + (conf.ObscureText ? " obscured" : "") +
                   (conf.EnableIMEPersonalizedLearning ? "" : " private") + (conf.EnableDeltaModel ? " deltas" : ""));
  };
  setClient(R"([3, {"inputType": {"name": "TextInputType.number"}, "obscureText": true,
                    "enableIMEPersonalizedLearning": false, "enableDeltaModel": true}])");
  for (const char* method : {"TextInput.hide", "TextInput.hide", "TextInput.show", "TextInput.show"}) {
    EXPECT_EQ(call(method, ""), Json::array({nullptr})) << method;
  }
  ASSERT_EQ(call("TextInput.updateConfig", R"({"inputType": {"name": "TextInputType.url"}})"), Json::array({nullptr}));
  ASSERT_EQ(call("TextInput.clearClient", ""), Json::array({nullptr}));
  // Hidden after its client went, the field has nothing more to tell.
  ASSERT_EQ(call("TextInput.hide", ""), Json::array({nullptr}));
  // The next client's flags are its own: left out, they are the framework's defaults.
  setClient(R"([4, {}])");
  EXPECT_EQ(told, (std::vector<std::string>{
                      "TextInputType.number obscured private deltas",
                      "attached",
                      "detached",
                      "attached",
                      "TextInputType.url obscured private deltas",
                      "detached",
                      "TextInputType.url",
                      "attached",
                  }));
}

// The framework's own change of the method's composing range (a click
// elsewhere, a formatter) ends the method's composing; the method's next
// pre-edit then starts at the caret.
TEST_F(TextInputTest, AStateThatMovesOrChangesTheMethodsComposingCancelsIt) {
  struct cancelCase {
    const char* name;
    std::string framework;  // the state the framework sets while the method composes 1..3 of a你好b
    bool cancelled;
    Json next;  // what the method's next pre-edit "x" makes
  };
  const cancelCase cases[] = {
      {"only the caret moved inside the range",
       R"({"text":"a你好b","selectionBase":2,"selectionExtent":2,"composingBase":1,"composingExtent":3})", false,
       composing("axb", 2, 1, 2)},
      {"a click ended the composing", R"({"text":"a你好b","selectionBase":4,"selectionExtent":4})", true,
       composing("a你好bx", 5, 4, 5)},
      {"the range moved",
       R"({"text":"a你好b","selectionBase":0,"selectionExtent":0,"composingBase":0,"composingExtent":2})", true,
       composing("xa你好b", 1, 0, 1)},
      {"a formatter changed the text in it",
       R"({"text":"a你们b","selectionBase":3,"selectionExtent":3,"composingBase":1,"composingExtent":3})", true,
       composing("a你们xb", 4, 3, 4)},
  };
  for (const cancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    int cancelled = 0;
    context.composingCancelled = [&] { ++cancelled; };
    setClient(R"([3, {}])");
    setState("ab", 1, 1);
    input.imePreedit("你好", 2);
    input.imeFlush();
    messenger.Clear();
    ASSERT_EQ(call("TextInput.setEditingState", c.framework), Json::array({nullptr}));
    EXPECT_EQ(cancelled, c.cancelled ? 1 : 0);
    input.imePreedit("x", 1);
    input.imeFlush();
    EXPECT_EQ(updates(), std::vector<Json>{Json::array({3, c.next})});
    ASSERT_EQ(call("TextInput.clearClient", ""), Json::array({nullptr}));
  }

  // A state that failed to decode part-way leaves no range to compare with: the next one cancels.
  int cancelled = 0;
  context.composingCancelled = [&] { ++cancelled; };
  setClient(R"([3, {}])");
  input.imePreedit("你好", 2);
  ASSERT_EQ(call("TextInput.setEditingState", R"({"text":"你好","composingBase":"x"})")[0], "error");
  ASSERT_EQ(call("TextInput.setEditingState", R"({"text":"你好","selectionBase":2,"selectionExtent":2})"),
            Json::array({nullptr}));
  EXPECT_EQ(cancelled, 1);
}

TEST_F(TextInputTest, APreeditKeptAsTypedTextLosesItsRangeAndIsSentOnce) {
  setClient(R"([3, {}])");
  setState("ab", 1, 1);
  input.imePreedit("你好", 1);
  input.imeFlush();
  input.imeKeepPreedit();
  input.imeKeepPreedit();
  input.imeFlush();
  EXPECT_EQ(updates(),
            (std::vector<Json>{Json::array({3, composing("a你好b", 2, 1, 3)}), Json::array({3, state("a你好b", 2)})}));
}

Json delta(const std::string& oldText, const std::string& text, int start, int end, int caret,
           std::pair<int, int> range = {-1, -1}) {
  return {{"oldText", oldText},           {"deltaText", text},
          {"deltaStart", start},          {"deltaEnd", end},
          {"selectionBase", caret},       {"selectionExtent", caret},
          {"selectionAffinity", ""},      {"selectionIsDirectional", false},
          {"composingBase", range.first}, {"composingExtent", range.second}};
}

// A client of the delta model gets each edit as it was made, in UTF-16 units,
// the edits between two sends together and in order; never a whole state.
TEST_F(TextInputTest, ADeltaClientGetsEachEditAsADelta) {
  setClient(R"([5, {"enableDeltaModel": true}])");
  setState("a\U0001F600", 3, 3);
  input.glfwCharCallback(nullptr, 'b');
  input.imePreedit("你", 1);
  input.imeFlush();
  // The method clears its pre-edit, then commits: two edits in one send.
  input.imePreedit("", 0);
  input.imeCommit("你");
  input.imeFlush();
  // A commit of the pre-edit as it stands changes the composing range alone;
  // after it there is no pre-edit left to keep.
  input.imePreedit("好", 1);
  input.imeCommit("好");
  input.imeKeepPreedit();
  input.imeFlush();
  // A pre-edit kept as typed text: the same, sent at once.
  input.imePreedit("们", 1);
  input.imeKeepPreedit();
  std::vector<Json> sent;
  for (const sentMessage& m : sentMessages()) sent.push_back(m.message);
  const std::string a = "a\U0001F600";
  const auto message = [](std::vector<Json> deltas) {
    return Json{{"method", "TextInputClient.updateEditingStateWithDeltas"},
                {"args", Json::array({5, {{"deltas", std::move(deltas)}}})}};
  };
  EXPECT_EQ(sent, (std::vector<Json>{
                      message({delta(a, "b", 3, 3, 4)}),
                      message({delta(a + "b", "你", 4, 4, 5, {4, 5})}),
                      message({delta(a + "b你", "", 4, 5, 4), delta(a + "b", "你", 4, 4, 5)}),
                      message({delta(a + "b你", "好", 5, 5, 6, {5, 6}), delta(a + "b你好", "", -1, -1, 6)}),
                      message({delta(a + "b你好", "们", 6, 6, 7, {6, 7}), delta(a + "b你好们", "", -1, -1, 7)}),
                  }));
}

// The method's deletion around the caret skips its pre-edit, stays inside the
// text and moves the selection and the composing range with what it removes.
TEST_F(TextInputTest, AnInputMethodsDeletionAroundTheCaretEditsTheField) {
  setClient(R"([3, {}])");
  setState("abc", 2, 2);
  input.imePreedit("\u4f60", 1);
  // One character on each side of the pre-edit "你" in "ab你c".
  input.imeDeleteSurrounding(-1, 2);
  input.imeFlush();
  // A range reaching past the start deletes only its part inside the text: "a".
  input.imeCommit("\u4f60");
  input.imeDeleteSurrounding(-5, 4);
  input.imeFlush();
  // Nothing there to delete: nothing is sent.
  input.imeDeleteSurrounding(3, 1);
  input.imeFlush();
  EXPECT_EQ(updates(), (std::vector<Json>{
                           Json::array({3, composing("a\u4f60", 2, 1, 2)}),
                           Json::array({3, state("\u4f60", 1)}),
                       }));

  messenger.Clear();
  setClient(R"([5, {"enableDeltaModel": true}])");
  setState("a\U0001F600bc", 4, 4);
  input.imeDeleteSurrounding(-2, 2);
  input.imeFlush();
  ASSERT_EQ(sentMessages().size(), 1U);
  EXPECT_EQ(sentMessages()[0].message["args"],
            Json::array({5, {{"deltas", Json::array({delta("a\U0001F600bc", "", 1, 4, 1)})}}}));
}

// What the method may read of the field: the state the framework gave, without
// the pre-edit; nothing of a password; told of every change.
TEST_F(TextInputTest, TheInputMethodSeesTheTextAroundTheCaretButNoPassword) {
  int changes = 0;
  context.editingStateChanged = [&changes] { ++changes; };
  setClient(R"([3, {}])");
  // Until the framework sends the client's state, the copy is the field before it.
  EXPECT_EQ(input.imeSurroundingText(), std::nullopt);
  setState("ab", 1, 1);
  EXPECT_EQ(changes, 1);
  const surrounding::SurroundingText ab{"ab", 1, 1};
  EXPECT_EQ(input.imeSurroundingText(), ab);
  input.imePreedit("\u4f60", 1);
  input.imeFlush();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(input.imeSurroundingText(), ab);
  input.imeCommit("\u4f60");
  input.imeFlush();
  EXPECT_EQ(input.imeSurroundingText(), (surrounding::SurroundingText{"a\u4f60b", 2, 2}));
  ASSERT_EQ(call("TextInput.clearClient", ""), Json::array({nullptr}));
  EXPECT_EQ(input.imeSurroundingText(), std::nullopt);

  for (const char* password :
       {R"([4, {"obscureText": true}])", R"([5, {"inputType": {"name": "TextInputType.visiblePassword"}}])"}) {
    SCOPED_TRACE(password);
    messenger.Clear();
    setClient(password);
    setState("secret", 6, 6);
    EXPECT_EQ(input.imeSurroundingText(), surrounding::SurroundingText{});
    // The method never saw the text it would delete.
    input.imeDeleteSurrounding(-1, 1);
    input.imeFlush();
    EXPECT_EQ(updates(), std::vector<Json>{});
  }
}

// The id goes back as a JSON number: a whole one loses its fraction, so 3.0 is written as 3, while
// 2.5 stays as it is.
TEST_F(TextInputTest, TheClientIDIsWrittenAsTheFrameworkSentIt) {
  for (const auto& [id, written] : {std::pair{"3", "3"}, std::pair{"3.0", "3"}, std::pair{"2.5", "2.5"}}) {
    SCOPED_TRACE(id);
    setClient(std::string("[") + id + ",{}]");
    messenger.Clear();
    input.glfwCharCallback(nullptr, 'a');
    ASSERT_EQ(updates().size(), 1u);
    // The serialised text is compared because JSON number equality treats 3 and 3.0 as the same
    // and would not notice the difference.
    EXPECT_EQ(updates()[0][0].dump(), written);
  }
}

// An index is valid from 0 up to and including the text's length in UTF-16 units. If either end is
// out of range both go to 0: with "abc", 4 and 1 are stored as 0 and 0, although 1 alone would
// fit. The plugin then asks the framework for its state, except for an empty text with -1 and -1,
// where 0 is the only position anyway.
TEST_F(TextInputTest, SetEditingStateChecksTheSelectionAgainstTheUTF16Length) {
  struct selectionCase {
    std::string text;
    int base, extent;
    int storedBase, storedExtent;
    bool asksForTheState;
  };
  const selectionCase cases[] = {
      {"abc", 1, 2, 1, 2, false},
      {"abc", 3, 0, 3, 0, false},
      {"abc", -1, -1, 0, 0, true},
      {"abc", 4, 1, 0, 0, true},
      {"abc", 1, -1, 0, 0, true},
      {"", -1, -1, 0, 0, false},
      // Two bytes of UTF-8 but one unit of UTF-16.
      {"\u00e9", 1, 1, 1, 1, false},
      {"\u00e9", 2, 0, 0, 0, true},
      {"\u00e9", 0, 2, 0, 0, true},
      {"\U0001F600", 2, 0, 2, 0, false},
      {"\U0001F600", 0, 3, 0, 0, true},
  };
  setClient(R"([1,{}])");
  for (const selectionCase& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.base) + " " + std::to_string(c.extent));
    messenger.Clear();
    // setState asserts a null reply, so a selection out of range still counts as a successful
    // call; the request for the state is a separate message.
    setState(c.text, c.base, c.extent);
    EXPECT_EQ(input.EditingState().SelectionBase, c.storedBase);
    EXPECT_EQ(input.EditingState().SelectionExtent, c.storedExtent);
    // Never an editing state in answer; the request is the only possible send.
    std::vector<std::string> expected;
    if (c.asksForTheState) expected.push_back("flutter/textinput TextInputClient.requestExistingInputState");
    EXPECT_EQ(names(), expected);
    if (c.asksForTheState) {
      EXPECT_TRUE(sentMessages()[0].message["args"].is_null());
    }
  }
}

// The selection is reset before the request is sent, so a failing send leaves valid indices
// behind. The send error reaches the caller in the reply, prefixed with the step that failed.
TEST_F(TextInputTest, AFailedStateRequestFailsTheCallAfterTheReset) {
  setClient(R"([1,{}])");
  messenger.Refuse(Error("engine not running"));
  Json reply = call("TextInput.setEditingState", R"({"text":"abc","selectionBase":9,"selectionExtent":9})");
  EXPECT_EQ(reply, Json::array({"error", "failed to send methodcall: engine not running", nullptr}));
  EXPECT_EQ(input.EditingState().SelectionBase, 0);
  EXPECT_EQ(input.EditingState().SelectionExtent, 0);
}

// A client id of 0 is the "none selected" state, whether it comes from clearClient or from
// setClient itself.
TEST_F(TextInputTest, WithoutAClientStateCharactersAndEditingKeysAreIgnored) {
  const Json noClient = Json::array({"error", "cannot set editing state when no client is selected", nullptr});
  const std::string abc = R"({"text":"abc","selectionBase":1,"selectionExtent":1})";
  EXPECT_EQ(call("TextInput.setEditingState", abc), noClient);

  // The multiline configuration matters further down: with a client, Enter would insert a line
  // break and send the action, so silence there shows that the client check comes first.
  setClient(R"([5,{"inputType":{"name":"TextInputType.multiline"},"inputAction":"TextInputAction.newline"}])");
  EXPECT_EQ(call("TextInput.clearClient", "null"), Json::array({nullptr}));
  EXPECT_EQ(input.ClientID(), 0);
  EXPECT_EQ(call("TextInput.setEditingState", abc), noClient);
  // A client id of 0 counts as no client.
  setClient(R"([0,{}])");
  EXPECT_EQ(call("TextInput.setEditingState", abc), noClient);

  messenger.Clear();
  input.glfwCharCallback(nullptr, 'a');
  for (int key : {GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER, GLFW_KEY_HOME, GLFW_KEY_END}) {
    press(key);
    // Ctrl+Enter takes a different path from plain Enter when a client is active, so both forms
    // are pressed.
    press(key, GLFW_MOD_CONTROL);
  }
  EXPECT_THAT(names(), testing::IsEmpty());
}

// Each stage of decoding has its own message: the array itself, then its length, then the id, then
// the configuration. Missing args behave like an explicit null.
TEST_F(TextInputTest, SetClientFailures) {
  struct failureCase {
    const char* args;
    std::string error;  // the whole text, or its beginning when it ends in ": "
  };
  const failureCase cases[] = {
      {R"([1])", "failed to read client args for handleSetClient"},
      {R"([])", "failed to read client args for handleSetClient"},
      {R"({"id":1})", "failed to decode json arguments for handleSetClient: "},
      {R"(null)", "failed to decode json arguments for handleSetClient: expected an array, got null"},
      {"", "failed to decode json arguments for handleSetClient: expected an array, got null"},
      {R"(["one",{}])", "failed to decode clientID for handleSetClient: "},
      {R"([1,"conf"])", "failed to decode clientConf for handleSetClient: "},
      {R"([1,{"inputType":"multiline"}])", "failed to decode clientConf for handleSetClient: "},
      {R"([1,{"inputAction":3}])", "failed to decode clientConf for handleSetClient: "},
  };
  for (const failureCase& c : cases) {
    SCOPED_TRACE(c.args);
    Json reply = call("TextInput.setClient", c.args);
    // An error envelope has three elements: code, message and details. The size is asserted first
    // because the checks below index into it.
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[0], "error");
    // A trailing ": " marks a prefix whose detail comes from the decoder. The detail's wording is
    // not pinned, but the size check insists that there is some.
    if (c.error.ends_with(": ")) {
      EXPECT_THAT(reply[1].get<std::string>(), testing::StartsWith(c.error));
      EXPECT_GT(reply[1].get<std::string>().size(), c.error.size());
    } else {
      EXPECT_EQ(reply[1], c.error);
    }
  }
}

// Members absent from a new configuration keep their earlier values, even across clients. Client 2
// never names a capitalisation, yet "q" becomes "Q"; its own action replaces "go", and the unknown
// "extra" is ignored.
TEST_F(TextInputTest, ASecondClientKeepsWhatItsConfigurationLeavesOut) {
  setClient(R"([1,{"textCapitalization":"TextCapitalization.characters","inputAction":"TextInputAction.go"}])");
  setClient(R"([2,{"inputAction":"TextInputAction.send","extra":true}])");
  messenger.Clear();
  input.glfwCharCallback(nullptr, 'q');
  press(GLFW_KEY_ENTER);
  ASSERT_EQ(sentMessages().size(), 2u);
  EXPECT_EQ(sentMessages()[0].message["args"], Json::array({2, state("Q", 1)}));
  EXPECT_EQ(sentMessages()[1].message["args"], Json::array({2, "TextInputAction.send"}));
}

TEST_F(TextInputTest, UpdateConfigChangesTheActiveClientsConfigurationAsSetClientDoes) {
  setClient(R"([3,{"inputType":{"name":"TextInputType.text"},"inputAction":"TextInputAction.go"}])");
  EXPECT_EQ(
      call("TextInput.updateConfig",
           R"({"inputType":{"name":"TextInputType.multiline"},"textCapitalization":"TextCapitalization.characters"})"),
      Json::array({nullptr}));
  messenger.Clear();
  input.glfwCharCallback(nullptr, 'q');
  press(GLFW_KEY_ENTER);
  // The same client, now multiline and capitalising; the action it left out stays.
  std::vector<Json> sent;
  for (const sentMessage& m : sentMessages()) sent.push_back(m.message["args"]);
  EXPECT_EQ(sent, (std::vector<Json>{Json::array({3, state("Q", 1)}), Json::array({3, state("Q\n", 2)}),
                                     Json::array({3, "TextInputAction.go"})}));

  const Json refused = call("TextInput.updateConfig", R"({"inputAction":7})");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[1], "failed to decode clientConf for handleUpdateConfig: \"inputAction\" is not a string");
}

// In a multiline field Enter first sends the text with the line break, then the configured action.
// With Control held it sends "done" instead, whatever the configured action, and leaves the text
// alone. A repeat acts like a press; a release does nothing.
TEST_F(TextInputTest, EnterPerformsTheActionAndBreaksLinesInMultilineFields) {
  struct enterCase {
    const char* name;
    const char* inputType;
    int key, mods, action;
    std::vector<Json> sent;  // the arguments of each message, in order
  };
  const Json lineBreak = Json::array({4, state("ab\n", 3)});
  const Json fieldAction = Json::array({4, "TextInputAction.newline"});
  const Json done = Json::array({4, "TextInputAction.done"});
  const enterCase cases[] = {
      {"Enter, multiline", "TextInputType.multiline", GLFW_KEY_ENTER, 0, GLFW_PRESS, {lineBreak, fieldAction}},
      {"keypad Enter, multiline",
       "TextInputType.multiline",
       GLFW_KEY_KP_ENTER,
       0,
       GLFW_PRESS,
       {lineBreak, fieldAction}},
      {"Shift+Enter, multiline",
       "TextInputType.multiline",
       GLFW_KEY_ENTER,
       GLFW_MOD_SHIFT,
       GLFW_PRESS,
       {lineBreak, fieldAction}},
      {"held Enter, multiline", "TextInputType.multiline", GLFW_KEY_ENTER, 0, GLFW_REPEAT, {lineBreak, fieldAction}},
      {"Ctrl+Enter, multiline", "TextInputType.multiline", GLFW_KEY_ENTER, GLFW_MOD_CONTROL, GLFW_PRESS, {done}},
      {"Ctrl+Shift+keypad Enter, multiline",
       "TextInputType.multiline",
       GLFW_KEY_KP_ENTER,
       GLFW_MOD_CONTROL | GLFW_MOD_SHIFT,
       GLFW_PRESS,
       {done}},
      {"Enter, one line", "TextInputType.text", GLFW_KEY_ENTER, 0, GLFW_PRESS, {fieldAction}},
      {"Enter released", "TextInputType.multiline", GLFW_KEY_ENTER, 0, GLFW_RELEASE, {}},
  };
  for (const enterCase& c : cases) {
    SCOPED_TRACE(c.name);
    setClient(std::string(R"([4,{"inputType":{"name":")") + c.inputType +
              R"("},"inputAction":"TextInputAction.newline"}])");
    // The text is set again for each case, since a line break from the case before would otherwise
    // remain: "ab\n" with the caret at 3 would become "ab\n\n".
    setState("ab", 2, 2);
    messenger.Clear();
    press(c.key, c.mods, c.action);
    std::vector<Json> sent;
    for (const sentMessage& m : sentMessages()) sent.push_back(m.message["args"]);
    EXPECT_EQ(sent, c.sent);
  }
}

// Home becomes Alt+Left and End becomes Alt+Right, each sent as a complete keydown and keyup pair
// for one press or repeat. The real release then has nothing left to send. Modifiers already held
// are kept, so Shift+End arrives as Alt+Shift+Right and can extend a selection.
TEST_F(TextInputTest, HomeAndEndSendSyntheticAltArrowsThroughTheKeyEventPlugin) {
  setClient(R"([1,{}])");
  struct arrowCase {
    int key, mods, action;
    std::vector<Json> sent;
  };
  // Builds the full event for an exact comparison. The empty character agrees with the keyName
  // hook set in SetUp.
  auto arrow = [](int key, int scancode, int mods, const char* type) {
    return Json{{"keymap", "linux"}, {"character", ""},   {"keyCode", key},      {"modifiers", mods},
                {"type", type},      {"toolkit", "glfw"}, {"scanCode", scancode}};
  };
  const int alt = GLFW_MOD_ALT;
  const arrowCase cases[] = {
      {GLFW_KEY_HOME,
       0,
       GLFW_PRESS,
       {arrow(GLFW_KEY_LEFT, LeftScancode, alt, "keydown"), arrow(GLFW_KEY_LEFT, LeftScancode, alt, "keyup")}},
      {GLFW_KEY_END,
       GLFW_MOD_SHIFT,
       GLFW_REPEAT,
       {arrow(GLFW_KEY_RIGHT, RightScancode, alt | GLFW_MOD_SHIFT, "keydown"),
        arrow(GLFW_KEY_RIGHT, RightScancode, alt | GLFW_MOD_SHIFT, "keyup")}},
      {GLFW_KEY_HOME, 0, GLFW_RELEASE, {}},
      // Other editing keys are left to the framework's own key handling.
      {GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, {}},
      {GLFW_KEY_LEFT, 0, GLFW_PRESS, {}},
  };
  for (const arrowCase& c : cases) {
    SCOPED_TRACE(c.key);
    messenger.Clear();
    press(c.key, c.mods, c.action);
    std::vector<Json> sent;
    for (const sentMessage& m : sentMessages()) {
      // Checking the channel shows that these go out as key events and not as text input messages.
      EXPECT_EQ(m.channel, "flutter/keyevent");
      sent.push_back(m.message);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(TextInputTest, EscapeAsksForPopRouteOnlyWhenTheFrameworkLeftItsPressUnhandled) {
  for (bool withClient : {false, true}) {
    SCOPED_TRACE(withClient);
    if (withClient) setClient(R"([1,{}])");
    messenger.Clear();
    // The key itself sends nothing from here: the framework may handle it (a dialog closes).
    press(GLFW_KEY_ESCAPE);
    press(GLFW_KEY_ESCAPE, 0, GLFW_REPEAT);
    press(GLFW_KEY_ESCAPE, 0, GLFW_RELEASE);
    EXPECT_THAT(names(), testing::IsEmpty());
    input.unhandledKeyPress(GLFW_KEY_ESCAPE);
    ASSERT_EQ(sentMessages().size(), 1u);
    EXPECT_EQ(sentMessages()[0].channel, "flutter/navigation");
    EXPECT_EQ(sentMessages()[0].message, (Json{{"method", "popRoute"}, {"args", nullptr}}));
  }

  messenger.Clear();
  input.unhandledKeyPress(GLFW_KEY_A);
  EXPECT_THAT(names(), testing::IsEmpty()) << "only Escape goes back";
  // Copied when the context is handed over.
  context.backOnEscape = false;
  input.useContext(context);
  input.unhandledKeyPress(GLFW_KEY_ESCAPE);
  EXPECT_THAT(names(), testing::IsEmpty());
}

// A key press has no reply to carry an error, so the failure goes to standard output. The text is
// compared whole, including the program's prefix and the final newline.
TEST_F(TextInputTest, AFailedPopRouteIsPrinted) {
  messenger.Refuse(Error("engine not running"));
  testing::internal::CaptureStdout();
  input.unhandledKeyPress(GLFW_KEY_ESCAPE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: failed to pop route after escape key press: failed to send methodcall: engine not running\n");
}

// A decoding error can leave a selection behind that does not fit the text, so the next edit must
// bring both ends into range before it uses them. Without that, it would index outside the string.
TEST_F(TextInputTest, AStateThatFailedToDecodePartWayIsEditedWithinTheText) {
  struct brokenCase {
    const char* name;
    const char* broken;  // stores text and selection, then fails on the affinity
    std::u32string typed;
    std::string text;
    int caret;
  };
  // The edits below apply to "ab", so both ends are limited to 0..2. Ends 1 and 8 become 1 and 2,
  // which replaces "b" and gives "ax". Ends 9 and 6 both become 2, an append. Ends -5 and 7 become
  // 0 and 2, which replaces everything.
  const brokenCase cases[] = {
      {"caret past the end", R"({"text":"abcdefgh","selectionBase":8,"selectionExtent":8,"selectionAffinity":1})", U"x",
       "abx", 3},
      {"selection reaching past the end",
       R"({"text":"abcdefgh","selectionBase":1,"selectionExtent":8,"selectionAffinity":1})", U"x", "ax", 2},
      {"selection wholly past the end",
       R"({"text":"abcdefgh","selectionBase":9,"selectionExtent":6,"selectionAffinity":1})", U"xy", "abxy", 4},
      {"negative selection", R"({"selectionBase":-5,"selectionExtent":-2,"selectionAffinity":1})", U"x", "xab", 1},
      {"selection past the end and negative", R"({"selectionBase":-5,"selectionExtent":7,"selectionAffinity":1})", U"x",
       "x", 1},
  };
  for (const brokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    setClient(R"([1,{}])");
    // A valid state first gives each case the same known text and puts the caret at 0, away from
    // what the broken state asks for.
    setState("ab", 0, 0);
    Json reply = call("TextInput.setEditingState", c.broken);
    ASSERT_EQ(reply[0], "error");
    EXPECT_THAT(reply[1].get<std::string>(),
                testing::StartsWith("failed to decode json arguments for handleSetEditingState: "));
    messenger.Clear();
    for (char32_t character : c.typed) input.glfwCharCallback(nullptr, character);
    ASSERT_FALSE(updates().empty());
    // Only the last update is compared, as "xy" sends two. The second character also shows that
    // the caret left by the first edit is valid.
    EXPECT_EQ(updates().back(), Json::array({1, state(c.text, c.caret)}));
  }
}

// The candidate window goes where the composing text is: the framework's rect in
// the field's coordinates, carried through the field's column-major transform.
TEST_F(TextInputTest, TheComposingRectIsCarriedThroughTheTransform) {
  std::vector<std::vector<double>> told;
  context.composingRectChanged = [&](double x, double y, double w, double h) { told.push_back({x, y, w, h}); };
  // Scaled by 2 and moved by (10, 20).
  ASSERT_EQ(call("TextInput.setEditableSizeAndTransform",
                 R"({"width":100,"height":20,"transform":[2,0,0,0, 0,2,0,0, 0,0,1,0, 10,20,0,1]})"),
            Json::array({nullptr}));
  ASSERT_EQ(call("TextInput.setCaretRect", R"({"x":3,"y":1,"width":1,"height":8})"), Json::array({nullptr}));
  ASSERT_EQ(call("TextInput.setMarkedTextRect", R"({"x":4,"y":0,"width":6,"height":10})"), Json::array({nullptr}));
  // Once the marked rect is known the caret's no longer places the window.
  ASSERT_EQ(call("TextInput.setCaretRect", R"({"x":30,"y":1,"width":1,"height":8})"), Json::array({nullptr}));
  // A rect the framework could not measure: the caret's again.
  ASSERT_EQ(call("TextInput.setMarkedTextRect", R"({"x":0,"y":0,"width":-1,"height":-1})"), Json::array({nullptr}));
  // Rotated by 90 degrees: x' = -y, y' = x.
  ASSERT_EQ(call("TextInput.setEditableSizeAndTransform",
                 R"({"width":100,"height":20,"transform":[0,1,0,0, -1,0,0,0, 0,0,1,0, 0,0,0,1]})"),
            Json::array({nullptr}));
  EXPECT_EQ(told, (std::vector<std::vector<double>>{
                      {16, 22, 2, 16}, {18, 20, 12, 20}, {18, 20, 12, 20}, {70, 22, 2, 16}, {-9, 30, 8, 1}}));
  for (auto [method, args] : {std::pair{"TextInput.setEditableSizeAndTransform", R"({"transform":[1,0]})"},
                              {"TextInput.setEditableSizeAndTransform", R"({"transform":"x"})"},
                              {"TextInput.setMarkedTextRect", R"({"x":"0","y":0,"width":1,"height":1})"},
                              {"TextInput.setCaretRect", R"([])"}}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call(method, args)[0], "error");
  }
  EXPECT_EQ(told.size(), 5U);
}

TEST_F(TextInputTest, TheOtherMethodsAnswerNullAndShowAndHideRunTheirHooks) {
  for (const char* method : {"TextInput.setStyle", "TextInput.requestAutofill", "TextInput.finishAutofillContext"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call(method, R"({"any":"thing"})"), Json::array({nullptr}));
  }

  // Without hooks the two still answer.
  for (const char* method : {"TextInput.show", "TextInput.hide"}) {
    std::shared_ptr<ReplyRecord> reply = deliver(method, "null");
    ASSERT_TRUE(reply->WaitReply()) << method;
    EXPECT_EQ(envelope(*reply), Json::array({nullptr}));
  }

  std::promise<std::string> shown, hidden;
  input.virtualKeyboardShow = [&] { shown.set_value("show"); };
  input.virtualKeyboardHide = [&] { hidden.set_value("hide"); };
  std::shared_ptr<ReplyRecord> showReply = deliver("TextInput.show", "null");
  std::shared_ptr<ReplyRecord> hideReply = deliver("TextInput.hide", "null");
  for (const std::shared_ptr<ReplyRecord>& reply : {showReply, hideReply}) {
    ASSERT_TRUE(reply->WaitReply());
    EXPECT_EQ(envelope(*reply), Json::array({nullptr}));
  }
  EXPECT_EQ(shown.get_future().get(), "show");
  EXPECT_EQ(hidden.get_future().get(), "hide");
  EXPECT_THAT(names(), testing::IsEmpty());
}

}  // namespace
}  // namespace tarnwick

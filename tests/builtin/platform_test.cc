/*
 * Calls the platform plugin's handlers with raw JSON arguments and checks their replies, the
 * recorded window calls and the text in the clipboard fake. The fixture wires one plugin to both
 * fakes, and the clipboard fake holds reads back until a test answers them, so the state between
 * question and answer can be examined. Handlers that answer later write into a laterAnswer. The
 * remaining tests work without the fixture: one uses a plugin that was given no context, two call
 * the free functions behind the exit handling, and the last sends whole method calls through a
 * messenger and compares the order of events.
 */
#include "shell/builtin/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin/json.h"
#include "tests/support/call_order.h"
#include "tests/support/recording_messenger.h"

namespace tarnwick {
namespace {

using plugin::Json;
using plugin::RawJson;
using plugin::Value;

// A window whose calls are recorded.
class fakePlatformWindow : public platformWindow {
 public:
  // The list is borrowed: it must outlive the window, which belongs to the plugin once useWindow
  // has taken it.
  explicit fakePlatformWindow(std::vector<std::string>& calls) : calls_(calls) {}

  void Hide() override { calls_.push_back("hide"); }
  void Iconify() override { calls_.push_back("iconify"); }
  void SetShouldClose() override { calls_.push_back("close"); }

 private:
  std::vector<std::string>& calls_;
};

// A clipboard whose text is a string; reads are answered when the test says so,
// as the real one answers from a later pass of the main loop.
class fakeClipboard : public clipboard::Clipboard {
 public:
  void SetText(std::string text) override { this->text = std::move(text); }
  void ReadText(clipboard::ReadDone done) override { waiting.push_back(std::move(done)); }

  // Answers every read with the text, or with none as for an owner that failed.
  void Answer(const std::optional<std::string>& answer) {
    // The reads are taken out before any callback runs, so a callback that asks for another read
    // adds to an empty list and does not disturb the loop. The clear() holds whatever state the
    // move left behind.
    auto reads = std::move(waiting);
    waiting.clear();
    for (const auto& done : reads) done(answer);
  }

  // Starts as a text no handler writes, so a test can tell an untouched clipboard from one that
  // was set to the empty string.
  std::string text = "before";
  // Reads still unanswered, in the order they were asked. Its size also shows whether a handler
  // went to the clipboard at all.
  std::vector<clipboard::ReadDone> waiting;
};

class PlatformPluginTest : public testing::Test {
 protected:
  PlatformPluginTest() {
    plugin.useWindow(std::make_unique<fakePlatformWindow>(calls));
    // The context is filled in before it is handed over, and tests that change it later call
    // useContext again.
    context.clipboard = &clipboard;
    plugin.useContext(context);
  }

  // Members are destroyed in reverse order, so the plugin goes first, while the call list and the
  // clipboard it refers to still exist. Keep the plugin last.
  std::vector<std::string> calls;
  fakeClipboard clipboard;
  BuiltinContext context;
  platformPlugin plugin;
};

// The answer of a handler that answers later, once it has come.
struct laterAnswer {
  // Two layers: an empty optional means no answer has come, and the Expected inside tells a value
  // from an error. Tests must check the outer one first.
  std::optional<Expected<Value>> result;
  platformPlugin::reply Reply() {
    // The callback keeps a pointer to this object, which must therefore stay in place until the
    // last answer has come. A second answer is reported as a failure and then replaces the first.
    return [this](Expected<Value> answer) {
      EXPECT_FALSE(result.has_value()) << "answered twice";
      result = std::move(answer);
    };
  }
};

// The text is wrapped without being parsed, so empty or malformed JSON reaches the handler's own
// decoding.
Value json(std::string text) {
  return Value(RawJson{std::move(text)});
}

TEST_F(PlatformPluginTest, PopActsByBehavior) {
  struct popCase {
    popBehavior behavior;
    std::vector<std::string> calls;
  };
  for (const popCase& c : {popCase{PopBehaviorNone, {}}, popCase{PopBehaviorHide, {"hide"}},
                           popCase{PopBehaviorIconify, {"iconify"}}, popCase{PopBehaviorClose, {"close"}}}) {
    SCOPED_TRACE(static_cast<int>(c.behavior));
    // The cases share one plugin and one list. Without the clear, the iconify case would still see
    // "hide" from the case before it.
    calls.clear();
    context.popBehavior = c.behavior;
    plugin.useContext(context);
    auto reply = plugin.handleSystemNavigatorPop(json("null"));
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_TRUE(reply->IsNull());
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(PlatformPluginTest, UnknownPopBehaviorFailsWithTheTypeName) {
  // A value outside the four behaviours of the test above. The handler has to answer with an error
  // and leave the window alone, not fall back to one of them.
  context.popBehavior = static_cast<popBehavior>(7);
  plugin.useContext(context);
  auto reply = plugin.handleSystemNavigatorPop(json("null"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Text(), "unknown pop behavior tarnwick::popBehavior not implemented by platform handler");
  EXPECT_TRUE(calls.empty());
}

TEST_F(PlatformPluginTest, FrameworkReadyCallbacksRunInOrderOnEveryCall) {
  // With no callback registered yet, the handler still answers null.
  auto empty = plugin.handleWindowSetTitle(json("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->IsNull());

  std::vector<std::string> ran;
  plugin.addFrameworkReadyCallback([&] { ran.push_back("first"); });
  plugin.addFrameworkReadyCallback([&] { ran.push_back("second"); });
  // Two calls show that the callbacks are kept after they have run: the list ends with four
  // entries, not two.
  for (int i = 0; i < 2; ++i) {
    auto reply = plugin.handleWindowSetTitle(json(R"({"label":"app","primaryColor":1})"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->IsNull());
  }
  EXPECT_THAT(ran, testing::ElementsAre("first", "second", "first", "second"));
}

TEST_F(PlatformPluginTest, GetDataRefusesEveryFormatButTextPlain) {
  struct formatCase {
    std::string arguments;
    std::string error;
  };
  const std::string tail = " from clipboard is not yet supported in tarnwick";
  // The format must match exactly, so other letter case or a trailing space is refused. Null and
  // missing arguments count as an empty format, which leaves two spaces in the message: the one
  // after "type" and the one that starts the tail.
  for (const formatCase& c : {
           formatCase{"null", "obtaining mime type  from clipboard is not yet supported in tarnwick"},
           // A call without "args" carries null, as the framework's codec sends it.
           formatCase{"", "obtaining mime type  from clipboard is not yet supported in tarnwick"},
           formatCase{R"("TEXT/PLAIN")", "obtaining mime type TEXT/PLAIN" + tail},
           formatCase{R"("text/html")", "obtaining mime type text/html" + tail},
           formatCase{R"("text/plain ")", "obtaining mime type text/plain " + tail},
           formatCase{R"("")", "obtaining mime type " + tail},
       }) {
    SCOPED_TRACE(c.arguments);
    laterAnswer answer;
    plugin.handleClipboardGetData(json(c.arguments), answer.Reply());
    ASSERT_TRUE(answer.result.has_value()) << "refused at once, without a read";
    ASSERT_FALSE(answer.result->has_value());
    EXPECT_EQ(answer.result->error().Text(), c.error);
  }
  // Checked once after the loop: a read started by any of the cases would still be waiting here,
  // as nothing answers it.
  EXPECT_TRUE(clipboard.waiting.empty());
}

TEST_F(PlatformPluginTest, GetDataArgumentsThatAreNoStringFail) {
  // Unlike null, these are decoding errors: an object, a number, an array and a string without its
  // closing quote. Only the start of the message is compared, so the decoder's wording after it
  // may change.
  for (std::string arguments : {"{}", "5", "[\"text/plain\"]", "\"text/plain"}) {
    SCOPED_TRACE(arguments);
    laterAnswer answer;
    plugin.handleClipboardGetData(json(arguments), answer.Reply());
    ASSERT_TRUE(answer.result.has_value());
    ASSERT_FALSE(answer.result->has_value());
    EXPECT_THAT(answer.result->error().Text(),
                testing::StartsWith("failed to decode json arguments for handleClipboardGetData: "));
  }
}

TEST_F(PlatformPluginTest, GetDataAndHasStringsAnswerOnceTheTextIsIn) {
  struct readCase {
    std::string name;
    std::optional<std::string> text;  // none: the owner failed to hand it over
    Json data;
    Json status;
  };
  // An empty text and a failed owner both mean "no strings", but the data differs: the first gives
  // an object with an empty text, the second gives null.
  for (const readCase& c : {
           readCase{"text", "grüß dich", Json({{"text", "grüß dich"}}), Json({{"value", true}})},
           readCase{"empty", "", Json({{"text", ""}}), Json({{"value", false}})},
           readCase{"owner failed", std::nullopt, Json(nullptr), Json({{"value", false}})},
       }) {
    SCOPED_TRACE(c.name);
    laterAnswer data;
    laterAnswer status;
    plugin.handleClipboardGetData(json(R"("text/plain")"), data.Reply());
    plugin.handleClipboardHasString(json("null"), status.Reply());
    // Nothing is answered while the owner has not handed its text over.
    EXPECT_FALSE(data.result.has_value());
    EXPECT_FALSE(status.result.has_value());
    // Each handler starts a read of its own, so two are waiting, and Answer below serves both with
    // the same text.
    ASSERT_EQ(clipboard.waiting.size(), 2U);
    clipboard.Answer(c.text);
    ASSERT_TRUE(data.result.has_value() && data.result->has_value());
    if (c.data.is_null()) {
      EXPECT_TRUE((*data.result)->IsNull());
    } else {
      EXPECT_EQ((*data.result)->As<Json>(), c.data);
    }
    ASSERT_TRUE(status.result.has_value() && status.result->has_value());
    EXPECT_EQ((*status.result)->As<Json>(), c.status);
  }
}

TEST_F(PlatformPluginTest, SetDataWritesTheText) {
  struct setCase {
    std::string arguments;
    std::string clipboard;
  };
  for (const setCase& c : {
           setCase{R"({"text":"hello"})", "hello"},
           setCase{R"({"text":"a\u0000b"})", "a"},
           setCase{R"({"text":"x","other":1})", "x"},
           setCase{"{}", ""},
           setCase{R"({"text":null})", ""},
           setCase{"null", ""},
           setCase{"", ""},
           // No limit of size: a paste of a large text goes out in pieces.
           setCase{R"({"text":")" + std::string(20 << 20, 'x') + R"("})", std::string(20 << 20, 'x')},
       }) {
    // The last case is over 20 MiB long; the cut keeps it out of a failure's trace.
    SCOPED_TRACE(c.arguments.substr(0, 40));
    // Four cases in a row expect the empty string. Without this reset, a handler that wrote
    // nothing would pass all but the first of them.
    clipboard.text = "before";
    auto reply = plugin.handleClipboardSetData(json(c.arguments));
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_TRUE(reply->IsNull());
    EXPECT_EQ(clipboard.text, c.clipboard);
  }
}

TEST_F(PlatformPluginTest, SetDataWithBadArgumentsFailsAndKeepsTheClipboard) {
  // The last text holds the byte 0xff, which never occurs in valid UTF-8. The clipboard is not
  // reset between cases, since decoding has to fail before anything is written.
  for (std::string arguments : {R"({"text":5})", R"("hello")", "[]", "{\"text\":", "{\"text\":\"\xff\"}"}) {
    SCOPED_TRACE(arguments);
    auto reply = plugin.handleClipboardSetData(json(arguments));
    ASSERT_FALSE(reply.has_value());
    EXPECT_THAT(reply.error().Text(),
                testing::StartsWith("failed to decode json arguments for handleClipboardSetData: "));
    EXPECT_EQ(clipboard.text, "before");
  }
}

TEST(PlatformPluginWithoutClipboardTest, ClipboardCallsFailInsteadOfCrashing) {
  // No useContext call, so the plugin has no clipboard. The arguments below are ones the handlers
  // accept elsewhere or do not refuse for their format, which leaves the missing clipboard as the
  // cause.
  platformPlugin plugin;
  EXPECT_FALSE(plugin.handleClipboardSetData(json(R"({"text":"x"})")).has_value());
  for (auto handler : {&platformPlugin::handleClipboardGetData, &platformPlugin::handleClipboardHasString}) {
    laterAnswer answer;
    (plugin.*handler)(json(R"("text/plain")"), answer.Reply());
    ASSERT_TRUE(answer.result.has_value());
    EXPECT_FALSE(answer.result->has_value());
  }
}

TEST(ExitRequestTest, ArgumentsOfExitApplication) {
  struct exitCase {
    std::string arguments;
    std::optional<exitRequest> request;  // none: refused with the error
    std::string error;
  };
  // The exit code has to fit a 32-bit int: 2147483647 passes and 2147483648 does not.
  // 18446744073709551615 would turn into -1 if it were narrowed unchecked, so the error has to
  // print it unsigned. A missing or null code counts as 0, while a missing type is an error.
  const exitCase cases[] = {
      {R"({"type":"required","exitCode":3})", exitRequest{exitType::required, 3}, ""},
      {R"({"type":"cancelable","exitCode":0})", exitRequest{exitType::cancelable, 0}, ""},
      {R"({"type":"required","exitCode":-1})", exitRequest{exitType::required, -1}, ""},
      {R"({"type":"required","exitCode":2147483647})", exitRequest{exitType::required, 2147483647}, ""},
      {R"({"type":"required"})", exitRequest{exitType::required, 0}, ""},
      {R"({"type":"cancelable","exitCode":null,"other":1})", exitRequest{exitType::cancelable, 0}, ""},
      {R"({"type":"Required","exitCode":0})", std::nullopt, "unknown exit type Required"},
      {R"({"exitCode":0})", std::nullopt, "\"type\" is not a string"},
      {R"({"type":1})", std::nullopt, "\"type\" is not a string"},
      {R"({"type":"required","exitCode":"3"})", std::nullopt, "\"exitCode\" is not an integer"},
      {R"({"type":"required","exitCode":1.5})", std::nullopt, "\"exitCode\" is not an integer"},
      {R"({"type":"required","exitCode":2147483648})", std::nullopt, "\"exitCode\" 2147483648 is out of range"},
      {R"({"type":"required","exitCode":-2147483649})", std::nullopt, "\"exitCode\" -2147483649 is out of range"},
      {R"({"type":"required","exitCode":18446744073709551615})", std::nullopt,
       "\"exitCode\" 18446744073709551615 is out of range"},
      {"null", std::nullopt, "expected an object, got null"},
      {R"(["required",3])", std::nullopt, "expected an object, got array"},
  };
  for (const exitCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto request = decodeExitRequest(json(c.arguments));
    if (!c.request) {
      ASSERT_FALSE(request.has_value());
      EXPECT_EQ(request.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(request.has_value()) << request.error().Text();
    EXPECT_EQ(request->type, c.request->type);
    EXPECT_EQ(request->exitCode, c.request->exitCode);
  }
}

// Exiting is the default: an error, null, an unknown response or a bare "cancel" string all let
// the application end. Only an object whose "response" is "cancel" holds it back, so a framework
// that cannot answer does not keep it open.
TEST(ExitRequestTest, OnlyACancelAnswerKeepsTheApplicationRunning) {
  EXPECT_FALSE(frameworkAllowsExit(json(R"({"response":"cancel"})")));
  EXPECT_TRUE(frameworkAllowsExit(json(R"({"response":"exit"})")));
  EXPECT_TRUE(frameworkAllowsExit(json(R"({"response":"later"})")));
  EXPECT_TRUE(frameworkAllowsExit(json("null")));
  EXPECT_TRUE(frameworkAllowsExit(json(R"("cancel")")));
  EXPECT_TRUE(frameworkAllowsExit(Fail("no handler on the Dart side")));
  EXPECT_TRUE(frameworkAllowsExit(Fail("denied", "error")));
}

TEST(ExitApplicationTest, AnswersThenEndsTheRunOrStaysAsTheFrameworkSays) {
  struct exitCase {
    std::string name;
    std::string arguments;
    std::string answer;  // the framework's envelope for "System.requestAppExit"
    std::vector<std::string> events;
  };
  // The question expected for cancelable requests. A required exit goes ahead without it.
  const std::string ask = R"(ask flutter/platform {"method":"System.requestAppExit","args":null})";
  const exitCase cases[] = {
      {"required", R"({"type":"required","exitCode":3})", "", {R"(reply [{"response":"exit"}])", "exit 3"}},
      {"cancelable, framework exits",
       R"({"type":"cancelable","exitCode":4})",
       R"([{"response":"exit"}])",
       {ask, R"(reply [{"response":"exit"}])", "exit 4"}},
      {"cancelable, framework cancels",
       R"({"type":"cancelable","exitCode":4})",
       R"([{"response":"cancel"}])",
       {ask, R"(reply [{"response":"cancel"}])"}},
      {"cancelable, no handler on the Dart side",
       R"({"type":"cancelable","exitCode":5})",
       "",
       {ask, R"(reply [{"response":"exit"}])", "exit 5"}},
      {"cancelable, an error answer",
       R"({"type":"cancelable","exitCode":6})",
       R"(["error","failed",null])",
       {ask, R"(reply [{"response":"exit"}])", "exit 6"}},
      {"bad arguments",
       R"({"type":"soon","exitCode":1})",
       "",
       {R"(reply ["error","failed to decode json arguments for handleExitApplication: unknown exit type soon",null])"}},
  };
  for (const exitCase& c : cases) {
    SCOPED_TRACE(c.name);
    support::RecordingMessenger messenger;
    // Set before the call is delivered, because the handler asks and waits for the verdict while
    // it is handling that call.
    messenger.AnswerWith(plugin::Bytes(c.answer.begin(), c.answer.end()));
    platformPlugin plugin;
    // Questions, answers and exits in the order they happened.
    support::OrderedLog events;
    BuiltinContext context;
    // Logged at the moment it happens, while questions and replies are added afterwards under the
    // order numbers they were recorded with. The exit must still come out last, after the reply,
    // so that the framework has its answer before the run ends.
    context.exitApplication = [&](int code) { events.AddNow("exit " + std::to_string(code)); };
    plugin.useContext(context);
    ASSERT_FALSE(plugin.InitPlugin(messenger));
    const std::string call = R"({"method":"System.exitApplication","args":)" + c.arguments + "}";
    ::testing::internal::CaptureStdout();
    support::RecordingMessenger::Delivery delivery = messenger.Deliver("flutter/platform", call);
    ASSERT_FALSE(delivery.error) << delivery.error.Text();
    // The records are read only once the handler has let go of its reply.
    ASSERT_TRUE(delivery.reply->WaitReleased());
    static_cast<void>(::testing::internal::GetCapturedStdout());

    for (const support::SentMessage& sent : messenger.Sent()) {
      // "ask" stands for a blocking send, so a question sent without waiting for its answer would
      // fail the comparison.
      events.Add(sent.order,
                 (sent.reply == support::ReplyAsked::Blocking ? "ask " : "send ") + sent.channel + " " + sent.Text());
    }
    for (const support::ReplyRecord::Reply& reply : delivery.reply->Replies()) {
      events.Add(reply.order, "reply " + std::string(reply.bytes.begin(), reply.bytes.end()));
    }
    // The whole list is compared, which also proves that a cancelled or malformed request leads to
    // no exit.
    EXPECT_EQ(events.Lines(), c.events);
  }
}

}  // namespace
}  // namespace tarnwick

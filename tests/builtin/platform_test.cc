/*
 * Checks platformPlugin's handlers for the clipboard, the navigator's pop, the window title and
 * the exit of the application. Most tests call a handler directly with undecoded JSON text, so
 * decoding errors are covered too, and watch a fake window that keeps the clipboard in a string
 * and lists the window calls. The exit tests go further: they first check how a request and the
 * framework's answer are read, then deliver a whole call through a recording messenger. That last
 * test puts questions, replies and exits into one ordered log, because the reply has to go out
 * before the run ends.
 */
#include "shell/builtin/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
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

// A window whose clipboard is a string and whose window calls are recorded.
class fakePlatformWindow : public platformWindow {
 public:
  // Both references point into the fixture, so a test can set or read the clipboard without going
  // through the plugin.
  fakePlatformWindow(std::string& clipboard, std::vector<std::string>& calls) : clipboard_(clipboard), calls_(calls) {}

  void SetClipboardString(const std::string& text) override {
    // Like GLFW, which takes a C string.
    clipboard_ = std::string(text.c_str());
  }
  std::string GetClipboardString() override { return clipboard_; }
  size_t MaxClipboardBytes() override { return maxClipboardBytes; }
  void Hide() override { calls_.push_back("hide"); }
  void Iconify() override { calls_.push_back("iconify"); }
  void SetShouldClose() override { calls_.push_back("close"); }

  // No limit unless a test lowers it, so the other tests never meet the size check.
  size_t maxClipboardBytes = std::numeric_limits<size_t>::max();

 private:
  std::string& clipboard_;
  std::vector<std::string>& calls_;
};

class PlatformPluginTest : public testing::Test {
 protected:
  PlatformPluginTest() {
    auto fake = std::make_unique<fakePlatformWindow>(clipboard, calls);
    // Kept before ownership moves to the plugin, so a test can still change the limit. The plugin
    // owns the window and lives as long as the fixture, which keeps the pointer valid.
    window = fake.get();
    plugin.useWindow(std::move(fake));
  }

  // This string and the list of calls come before the plugin, so they are destroyed after the
  // window that refers to them. The text "before" shows whether a handler wrote anything.
  std::string clipboard = "before";
  fakePlatformWindow* window = nullptr;
  std::vector<std::string> calls;
  platformPlugin plugin;
};

// Wraps the text without parsing it. The handler does the decoding, which is why the tests can
// pass text that is cut off, empty or not JSON.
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
    // One plugin serves all behaviours, so the calls of the last one must go first.
    calls.clear();
    plugin.setPopBehavior(c.behavior);
    auto reply = plugin.handleSystemNavigatorPop(json("null"));
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_TRUE(reply->IsNull());
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(PlatformPluginTest, UnknownPopBehaviorFailsWithTheTypeName) {
  // The value 7 matches none of the behaviours tested above. The error names the enum's type and
  // not the value, and the window must be left alone.
  plugin.setPopBehavior(static_cast<popBehavior>(7));
  auto reply = plugin.handleSystemNavigatorPop(json("null"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Text(), "unknown pop behavior tarnwick::popBehavior not implemented by platform handler");
  EXPECT_TRUE(calls.empty());
}

TEST_F(PlatformPluginTest, FrameworkReadyCallbacksRunInOrderOnEveryCall) {
  // With no callback added yet, the call still succeeds and answers null.
  auto empty = plugin.handleWindowSetTitle(json("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->IsNull());

  std::vector<std::string> ran;
  plugin.addFrameworkReadyCallback([&] { ran.push_back("first"); });
  plugin.addFrameworkReadyCallback([&] { ran.push_back("second"); });
  // The second round shows that callbacks stay registered: two callbacks and two calls give four
  // runs, in the order they were added.
  for (int i = 0; i < 2; ++i) {
    auto reply = plugin.handleWindowSetTitle(json(R"({"label":"app","primaryColor":1})"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->IsNull());
  }
  EXPECT_THAT(ran, testing::ElementsAre("first", "second", "first", "second"));
}

TEST_F(PlatformPluginTest, SetDataRefusesTextTheWindowSystemCannotHandOver) {
  struct limitCase {
    std::string arguments;
    std::string clipboard;  // afterwards; "before" when refused
  };
  // The limit itself is allowed: 8 bytes pass and 9 are refused. In the last case 15 characters
  // are sent, but only the 4 ahead of the NUL count, so it passes.
  window->maxClipboardBytes = 8;
  for (const limitCase& c : {
           limitCase{R"({"text":"12345678"})", "12345678"},
           limitCase{R"({"text":"123456789"})", "before"},
           // Only the text before a NUL is handed over, so only that counts.
           limitCase{R"({"text":"1234\u00005678901234"})", "1234"},
       }) {
    SCOPED_TRACE(c.arguments);
    clipboard = "before";
    auto reply = plugin.handleClipboardSetData(json(c.arguments));
    // The untouched text doubles as the mark of a refusal, so the clipboard check below also
    // proves that a refused text did not replace the old one.
    if (c.clipboard == "before") {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().Text(),
                "clipboard text of 9 bytes is more than the X server takes in one request (8 bytes)");
    } else {
      ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    }
    EXPECT_EQ(clipboard, c.clipboard);
  }
}

TEST_F(PlatformPluginTest, GetDataRefusesEveryFormatButTextPlain) {
  struct formatCase {
    std::string arguments;
    std::string error;
  };
  const std::string tail = " from clipboard is not yet supported in tarnwick";
  // The format must match "text/plain" exactly, so other case or a trailing space is refused.
  // Arguments of null, or none at all, count as an empty format, which leaves two spaces in the
  // message.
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
    auto reply = plugin.handleClipboardGetData(json(c.arguments));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().Text(), c.error);
  }
}

TEST_F(PlatformPluginTest, GetDataArgumentsThatAreNoStringFail) {
  // An object, a number, an array and a string without its closing quote: the first three are
  // valid JSON of the wrong type, the last is not JSON.
  for (std::string arguments : {"{}", "5", "[\"text/plain\"]", "\"text/plain"}) {
    SCOPED_TRACE(arguments);
    auto reply = plugin.handleClipboardGetData(json(arguments));
    ASSERT_FALSE(reply.has_value());
    // Only the start is compared, since what follows depends on the kind of decoding error.
    EXPECT_THAT(reply.error().Text(),
                testing::StartsWith("failed to decode json arguments for handleClipboardGetData: "));
  }
}

TEST_F(PlatformPluginTest, GetDataAndHasStringsReadTheClipboard) {
  // The text has letters of two bytes in UTF-8, which must arrive unchanged.
  clipboard = "grüß dich";
  auto data = plugin.handleClipboardGetData(json(R"("text/plain")"));
  ASSERT_TRUE(data.has_value()) << data.error().Text();
  EXPECT_EQ(data->As<Json>(), Json({{"text", "grüß dich"}}));
  EXPECT_EQ(plugin.handleClipboardHasString(json("null"))->As<Json>(), Json({{"value", true}}));

  // Bytes from another application that are not UTF-8 still arrive, as U+FFFD.
  clipboard = "ok \xff\xfe end";
  EXPECT_EQ(plugin.handleClipboardGetData(json(R"("text/plain")"))->As<Json>(),
            Json({{"text", "ok \uFFFD\uFFFD end"}}));

  // An empty clipboard is no error: reading gives an empty text, and only the question whether
  // there is text turns to false.
  clipboard.clear();
  EXPECT_EQ(plugin.handleClipboardGetData(json(R"("text/plain")"))->As<Json>(), Json({{"text", ""}}));
  EXPECT_EQ(plugin.handleClipboardHasString(json("null"))->As<Json>(), Json({{"value", false}}));
}

TEST_F(PlatformPluginTest, SetDataWritesTheText) {
  struct setCase {
    std::string arguments;
    std::string clipboard;
  };
  // A missing text, a null one, null arguments and no arguments at all each write an empty string,
  // which clears the clipboard. Other fields are ignored.
  for (const setCase& c : {
           setCase{R"({"text":"hello"})", "hello"},
           setCase{R"({"text":"a\u0000b"})", "a"},
           setCase{R"({"text":"x","other":1})", "x"},
           setCase{"{}", ""},
           setCase{R"({"text":null})", ""},
           setCase{"null", ""},
           setCase{"", ""},
       }) {
    SCOPED_TRACE(c.arguments);
    // Set again for each case; otherwise an expected empty string could be left over from the case
    // before.
    clipboard = "before";
    auto reply = plugin.handleClipboardSetData(json(c.arguments));
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_TRUE(reply->IsNull());
    EXPECT_EQ(clipboard, c.clipboard);
  }
}

TEST_F(PlatformPluginTest, SetDataWithBadArgumentsFailsAndKeepsTheClipboard) {
  // A text that is no string, arguments that are no object, JSON cut off, and a byte that is not
  // valid UTF-8. Unlike null arguments, none of these may clear the clipboard.
  for (std::string arguments : {R"({"text":5})", R"("hello")", "[]", "{\"text\":", "{\"text\":\"\xff\"}"}) {
    SCOPED_TRACE(arguments);
    auto reply = plugin.handleClipboardSetData(json(arguments));
    ASSERT_FALSE(reply.has_value());
    EXPECT_THAT(reply.error().Text(),
                testing::StartsWith("failed to decode json arguments for handleClipboardSetData: "));
    EXPECT_EQ(clipboard, "before");
  }
}

TEST(PlatformPluginWithoutWindowTest, ClipboardCallsFailInsteadOfCrashing) {
  // No window is given to this plugin, so each clipboard handler has to notice that and return an
  // error.
  platformPlugin plugin;
  EXPECT_FALSE(plugin.handleClipboardSetData(json(R"({"text":"x"})")).has_value());
  EXPECT_FALSE(plugin.handleClipboardGetData(json(R"("text/plain")")).has_value());
  EXPECT_FALSE(plugin.handleClipboardHasString(json("null")).has_value());
}

// Covers the decoding alone; acting on the request is tested further down.
TEST(ExitRequestTest, ArgumentsOfExitApplication) {
  struct exitCase {
    std::string arguments;
    std::optional<exitRequest> request;  // none: refused with the error
    std::string error;
  };
  // The exit code must fit a signed 32-bit integer: 2147483647 passes and 2147483648 is refused.
  // 18446744073709551615 is there because it would turn into -1 if it were cut down instead of
  // checked. A code that is missing or null means 0, but the type has no default and must match in
  // case.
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
    // A case without a request is one that must be refused, and its error text is compared in
    // full.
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

// Exiting is the default: an unknown response, a null answer and a failed question all allow it.
// The bare string "cancel" allows it too, as the answer has to be an object with that response.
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
    // An empty answer stands for a framework side that has no handler for the question.
    std::string answer;  // the framework's envelope for "System.requestAppExit"
    std::vector<std::string> events;
  };
  // The question as the log shows it: the way it was sent, the channel and the JSON text. It comes
  // first wherever it is expected.
  const std::string ask = R"(ask flutter/platform {"method":"System.requestAppExit","args":null})";
  // A required exit does not ask the framework. A cancelable one asks first and then replies with
  // the decision; on "cancel" no exit follows. Bad arguments give an error reply and neither a
  // question nor an exit.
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
    // Has to be in place before the call is delivered, as the plugin asks its question while
    // handling it.
    messenger.AnswerWith(plugin::Bytes(c.answer.begin(), c.answer.end()));
    platformPlugin plugin;
    // Questions, answers and exits in the order they happened.
    support::OrderedLog events;
    // Takes the place of ending the process and stamps the exit at the moment it is asked for, so
    // it can be ordered against the messages and replies recorded elsewhere.
    plugin.setExitApplication([&](int code) { events.AddNow("exit " + std::to_string(code)); });
    ASSERT_FALSE(plugin.InitPlugin(messenger));
    const std::string call = R"({"method":"System.exitApplication","args":)" + c.arguments + "}";
    ::testing::internal::CaptureStdout();
    support::RecordingMessenger::Delivery delivery = messenger.Deliver("flutter/platform", call);
    ASSERT_FALSE(delivery.error) << delivery.error.Text();
    // Waits until the reply has been let go, so that the question, the reply and any exit are
    // recorded before they are read below.
    ASSERT_TRUE(delivery.reply->WaitReleased());
    // Ends the capture; what the plugin prints is not part of this test.
    static_cast<void>(::testing::internal::GetCapturedStdout());

    for (const support::SentMessage& sent : messenger.Sent()) {
      // A message that asked for a blocking reply is shown as "ask", others as "send", so a
      // question sent without waiting for its answer would fail the comparison.
      events.Add(sent.order,
                 (sent.reply == support::ReplyAsked::Blocking ? "ask " : "send ") + sent.channel + " " + sent.Text());
    }
    for (const support::ReplyRecord::Reply& reply : delivery.reply->Replies()) {
      events.Add(reply.order, "reply " + std::string(reply.bytes.begin(), reply.bytes.end()));
    }
    // The events were added by kind, not by time; their order numbers put them back in sequence,
    // which shows "reply" ahead of "exit".
    EXPECT_EQ(events.Lines(), c.events);
  }
}

}  // namespace
}  // namespace tarnwick

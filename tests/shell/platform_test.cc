/*
 * Calls the handlers of platformPlugin directly with hand-written JSON arguments and checks the
 * reply together with what reached the window. The fixture gives the plugin a fake window that
 * only refers to the fixture's clipboard string and call list, so a test sets or reads those two
 * to play the desktop. Each handler returns either a value or an error, and the tests look at
 * has_value before they rely on the error text. The last test leaves the window out and expects
 * the clipboard handlers to return errors.
 */
#include "shell/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/plugin/json.h"

namespace tarnwick {
namespace {

using plugin::Json;
using plugin::RawJson;
using plugin::Value;

// A window whose clipboard is a string and whose window calls are recorded.
class fakePlatformWindow : public platformWindow {
 public:
  fakePlatformWindow(std::string& clipboard, std::vector<std::string>& calls) : clipboard_(clipboard), calls_(calls) {}

  void SetClipboardString(const std::string& text) override {
    // Like GLFW, which takes a C string.
    clipboard_ = std::string(text.c_str());
  }
  std::string GetClipboardString() override { return clipboard_; }
  void Hide() override { calls_.push_back("hide"); }
  void Iconify() override { calls_.push_back("iconify"); }
  void SetShouldClose() override { calls_.push_back("close"); }

 private:
  std::string& clipboard_;
  std::vector<std::string>& calls_;
};

class PlatformPluginTest : public testing::Test {
 protected:
  // The plugin owns the fake, and the fake holds references to clipboard and calls. Both are
  // declared before plugin, so they are built first and destroyed last; keep that order.
  PlatformPluginTest() { plugin.useWindow(std::make_unique<fakePlatformWindow>(clipboard, calls)); }

  std::string clipboard = "before";
  std::vector<std::string> calls;
  platformPlugin plugin;
};

// Wraps the text without checking it, so a test can also pass malformed or empty JSON and see the
// handler itself report the failure.
Value json(std::string text) {
  return Value(RawJson{std::move(text)});
}

TEST_F(PlatformPluginTest, PopActsByBehavior) {
  struct popCase {
    popBehavior behavior;
    std::vector<std::string> calls;
  };
  // PopBehaviorNone expects an empty list and still a null reply: doing nothing counts as success.
  for (const popCase& c : {popCase{PopBehaviorNone, {}}, popCase{PopBehaviorHide, {"hide"}},
                           popCase{PopBehaviorIconify, {"iconify"}}, popCase{PopBehaviorClose, {"close"}}}) {
    SCOPED_TRACE(static_cast<int>(c.behavior));
    // All cases share one fixture, so a call left from the case before would spoil the comparison.
    calls.clear();
    plugin.popBehavior = c.behavior;
    auto reply = plugin.handleSystemNavigatorPop(json("null"));
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_TRUE(reply->IsNull());
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(PlatformPluginTest, UnknownPopBehaviorFailsWithTheTypeName) {
  // The value 7 reaches the error branch. The expected text carries the qualified type name and
  // not the number, and the empty call list shows that no window call came before the failure.
  plugin.popBehavior = static_cast<popBehavior>(7);
  auto reply = plugin.handleSystemNavigatorPop(json("null"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Text(), "unknown pop behavior tarnwick::popBehavior not implemented by platform handler");
  EXPECT_TRUE(calls.empty());
}

TEST_F(PlatformPluginTest, FrameworkReadyCallbacksRunInOrderOnEveryCall) {
  // With no callback registered and no label given, the call still succeeds with null.
  auto empty = plugin.handleWindowSetTitle(json("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->IsNull());

  std::vector<std::string> ran;
  // The callbacks refer to the local ran, while the plugin lives until the fixture is destroyed,
  // so they must not run after the test body.
  plugin.addFrameworkReadyCallback([&] { ran.push_back("first"); });
  plugin.addFrameworkReadyCallback([&] { ran.push_back("second"); });
  // The second pass shows that callbacks stay registered after they have run.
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
  // Starts with a space, so an empty type leaves two spaces in a row: "mime type " and " from"
  // give "mime type  from". Null, no text at all and an empty JSON string share that message. The
  // match is exact, so other letter case or a trailing space is refused as well.
  const std::string tail = " from clipboard is not yet supported in tarnwick";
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
  // Three valid JSON values of the wrong type and one unterminated string. Null is not among them
  // because it decodes to an empty type and fails later, with the other message.
  for (std::string arguments : {"{}", "5", "[\"text/plain\"]", "\"text/plain"}) {
    SCOPED_TRACE(arguments);
    auto reply = plugin.handleClipboardGetData(json(arguments));
    ASSERT_FALSE(reply.has_value());
    EXPECT_THAT(reply.error().Text(),
                testing::StartsWith("failed to decode json arguments for handleClipboardGetData: "));
  }
}

TEST_F(PlatformPluginTest, GetDataAndHasStringsReadTheClipboard) {
  clipboard = "grüß dich";
  auto data = plugin.handleClipboardGetData(json(R"("text/plain")"));
  ASSERT_TRUE(data.has_value()) << data.error().Text();
  EXPECT_EQ(data->As<Json>(), Json({{"text", "grüß dich"}}));
  EXPECT_EQ(plugin.handleClipboardHasString(json("null"))->As<Json>(), Json({{"value", true}}));

  // Bytes from another application that are not UTF-8 still arrive, as U+FFFD.
  clipboard = "ok \xff\xfe end";
  // Each of the two bad bytes becomes its own U+FFFD. In the literal above, the space after \xfe
  // is needed: a hex escape takes every hex digit that follows, and "end" begins with one.
  EXPECT_EQ(plugin.handleClipboardGetData(json(R"("text/plain")"))->As<Json>(),
            Json({{"text", "ok \uFFFD\uFFFD end"}}));

  clipboard.clear();
  EXPECT_EQ(plugin.handleClipboardGetData(json(R"("text/plain")"))->As<Json>(), Json({{"text", ""}}));
  EXPECT_EQ(plugin.handleClipboardHasString(json("null"))->As<Json>(), Json({{"value", false}}));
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
       }) {
    SCOPED_TRACE(c.arguments);
    // Reset for each case, so that an expected "" proves the old text was overwritten and not just
    // left alone.
    clipboard = "before";
    auto reply = plugin.handleClipboardSetData(json(c.arguments));
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_TRUE(reply->IsNull());
    EXPECT_EQ(clipboard, c.clipboard);
  }
}

TEST_F(PlatformPluginTest, SetDataWithBadArgumentsFailsAndKeepsTheClipboard) {
  // The last case has a byte that is not UTF-8 inside the JSON string. Arguments with such a byte
  // are refused, while the same byte read from the clipboard is replaced.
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
  platformPlugin plugin;
  // The arguments are ones the fixture's tests accept, so it is the missing window that makes
  // these calls fail.
  EXPECT_FALSE(plugin.handleClipboardSetData(json(R"({"text":"x"})")).has_value());
  EXPECT_FALSE(plugin.handleClipboardGetData(json(R"("text/plain")")).has_value());
  EXPECT_FALSE(plugin.handleClipboardHasString(json("null")).has_value());
}

}  // namespace
}  // namespace tarnwick

/*
 * Sends tables of cursor requests to the plugin's handler and compares the exact window calls, the
 * reply and the cursor left at the end. A recording window stands in for the real one and appends
 * each call as text to a vector owned by the test. One plugin serves all steps of a case, so a
 * later step shows what happens to the cursor an earlier step left behind. The vector is emptied
 * before each step, while cursor numbers run on through the case.
 */
#include "shell/mousecursor.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using plugin::Value;
using plugin::ValueMap;

// Records every cursor call as a line; cursors are named #1, #2, ... in creation order.
class fakeCursorWindow : public cursorWindow {
 public:
  explicit fakeCursorWindow(std::vector<std::string>& calls) : calls_(calls) {}

  void SetInputMode(int mode) override {
    calls_.push_back(mode == GLFW_CURSOR_HIDDEN   ? "hide"
                     : mode == GLFW_CURSOR_NORMAL ? "show"
                                                  : "mode " + std::to_string(mode));
  }
  GLFWcursor* CreateStandardCursor(int shape) override {
    // The handle is just the address of a byte in slots_, which is unique and not null without
    // GLFW being initialised; it must not be used as a real cursor. A ninth creation makes at()
    // throw.
    GLFWcursor* cursor = reinterpret_cast<GLFWcursor*>(&slots_.at(created_++));
    calls_.push_back("create " + shapeName(shape) + " " + name(cursor));
    return cursor;
  }
  void SetCursor(GLFWcursor* cursor) override { calls_.push_back("set " + name(cursor)); }
  void DestroyCursor(GLFWcursor* cursor) override { calls_.push_back("destroy " + name(cursor)); }

  std::string name(GLFWcursor* cursor) const {
    if (cursor == nullptr) return "default";
    // The distance from the first slot plus one is the number, so the second slot prints as #2.
    // This holds only for handles made by this same fake.
    return "#" + std::to_string(reinterpret_cast<char*>(cursor) - slots_.data() + 1);
  }

 private:
  static std::string shapeName(int shape) {
    return shape == GLFW_HAND_CURSOR ? "hand" : shape == GLFW_IBEAM_CURSOR ? "ibeam" : std::to_string(shape);
  }

  std::vector<std::string>& calls_;
  // Slots are not reused after a destroy, so a number names one cursor for the whole case.
  std::array<char, 8> slots_{};
  size_t created_ = 0;
};

// The kind is a Value and not a string so that a case can also send a kind of the wrong type.
Value request(Value kind) {
  return Value(ValueMap{{Value("kind"), std::move(kind)}});
}

struct step {
  Value arguments;
  std::vector<std::string> calls;  // the cursor calls this request makes, in order
  std::string error;               // empty: the reply is null
};

struct cursorCase {
  std::string name;
  std::vector<step> steps;
  std::string lastCursor;  // after the last step
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// cursorCase.
void PrintTo(const cursorCase& c, std::ostream* os) {
  *os << c.name;
}

class MousecursorTest : public testing::TestWithParam<cursorCase> {};

TEST_P(MousecursorTest, CallsInOrder) {
  std::vector<std::string> calls;
  auto window = std::make_unique<fakeCursorWindow>(calls);
  // Taken before the move: ownership passes to the plugin but the object stays at its address, and
  // name() is needed again after the last step.
  fakeCursorWindow& fake = *window;
  mousecursorPlugin plugin;
  plugin.useWindow(std::move(window));

  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const step& s = GetParam().steps[i];
    calls.clear();
    auto reply = plugin.handleActivateSystemCursor(s.arguments);
    SCOPED_TRACE("request " + std::to_string(i + 1));
    EXPECT_THAT(calls, testing::ElementsAreArray(s.calls));
    if (s.error.empty()) {
      // An ASSERT, because reading the value of a failed reply in the next check would be invalid.
      ASSERT_TRUE(reply.has_value()) << reply.error().Text();
      EXPECT_TRUE(reply->IsNull());
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().Text(), s.error);
    }
  }
  EXPECT_EQ(fake.name(plugin.lastCursor), GetParam().lastCursor);
}

// The expected calls fix two orders. A new cursor is set before the old one is destroyed, and the
// pointer is shown even when the kind then proves unknown: "none" followed by "wait" records
// "show" but no "set". Kinds are case-sensitive, so "Text" is refused while "text" works. The case
// names become test names and must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MousecursorTest,
    testing::Values(
        cursorCase{"ClickThenText",
                   {{request("click"), {"show", "create hand #1", "set #1"}, ""},
                    {request("text"), {"show", "create ibeam #2", "set #2", "destroy #1"}, ""}},
                   "#2"},
        cursorCase{"ClickThenBasic",
                   {{request("click"), {"show", "create hand #1", "set #1"}, ""},
                    {request("basic"), {"show", "set default", "destroy #1"}, ""}},
                   "default"},
        cursorCase{"SameKindTwiceMakesANewCursor",
                   {{request("text"), {"show", "create ibeam #1", "set #1"}, ""},
                    {request("text"), {"show", "create ibeam #2", "set #2", "destroy #1"}, ""}},
                   "#2"},
        cursorCase{"NoneThenBasic",
                   {{request("none"), {"hide", "set default"}, ""}, {request("basic"), {"show", "set default"}, ""}},
                   "default"},
        cursorCase{"DefaultArrowKinds",
                   {{request("forbidden"), {"show", "set default"}, ""},
                    {request("grab"), {"show", "set default"}, ""},
                    {request("grabbing"), {"show", "set default"}, ""}},
                   "default"},
        cursorCase{"NoneThenUnknownShowsThePointerAndKeepsTheCursor",
                   {{request("click"), {"show", "create hand #1", "set #1"}, ""},
                    {request("none"), {"hide", "set default", "destroy #1"}, ""},
                    {request("wait"), {"show"}, "cursor kind wait not implemented"}},
                   "default"},
        cursorCase{"UnknownKeepsTheShownCursor",
                   {{request("text"), {"show", "create ibeam #1", "set #1"}, ""},
                    {request("Text"), {"show"}, "cursor kind Text not implemented"}},
                   "#1"},
        cursorCase{
            "MissingKind",
            {{request("none"), {"hide", "set default"}, ""},
             {Value(ValueMap{{Value("device"), Value(int32_t{1})}}), {"show"}, "cursor kind (null) not implemented"}},
            "default"},
        cursorCase{"KindThatIsNoString",
                   {{request(Value(int32_t{5})), {"show"}, "cursor kind (int32) not implemented"}},
                   "default"}),
    [](const testing::TestParamInfo<cursorCase>& info) { return info.param.name; });

// A bare string in place of the map raises an exception, unlike a bad kind, which comes back as an
// error reply. The empty vector also shows that useWindow itself makes no cursor call.
TEST(MousecursorPluginTest, ArgumentThatIsNoMapThrowsBeforeAnyCursorCall) {
  std::vector<std::string> calls;
  mousecursorPlugin plugin;
  plugin.useWindow(std::make_unique<fakeCursorWindow>(calls));
  EXPECT_THROW(static_cast<void>(plugin.handleActivateSystemCursor(Value("click"))), plugin::ValueTypeError);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tarnwick

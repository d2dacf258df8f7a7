/*
 * Checks which cursor calls mousecursorPlugin makes for each requested kind, using a fake window
 * that writes every call down as a line of text. A request with a map first shows or hides the
 * pointer and then sets a cursor, if its kind is known. The hand and I-beam of "click" and "text"
 * are made anew for each request and destroyed once the next cursor is set, while cursors of the
 * theme kinds are made once and kept until releaseCursors() or the plugin's end. The list of calls
 * must outlive the plugin, because the fake still writes to it during that final cleanup.
 */
#include "shell/builtin/mousecursor.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

using plugin::Value;
using plugin::ValueMap;

// Records every cursor call as a line; cursors are named #1, #2, ... in creation order.
// Its cursor theme has the names given.
class fakeCursorWindow : public cursorWindow {
 public:
  // Keeps a reference to the caller's list, so the test can read and clear the lines after the
  // fake itself has moved into the plugin.
  explicit fakeCursorWindow(std::vector<std::string>& calls, std::set<std::string, std::less<>> theme = {})
      : calls_(calls), theme_(std::move(theme)) {}

  void SetInputMode(int mode) override {
    calls_.push_back(mode == GLFW_CURSOR_HIDDEN   ? "hide"
                     : mode == GLFW_CURSOR_NORMAL ? "show"
                                                  : "mode " + std::to_string(mode));
  }
  GLFWcursor* CreateStandardCursor(int shape) override {
    // The handle is just the address of the next slot, never a real GLFW object, so it may be
    // compared and named but not passed to GLFW. Slots aren't reused after a destroy: once #1 is
    // gone the next cursor is still #2, which keeps every line unambiguous.
    GLFWcursor* cursor = reinterpret_cast<GLFWcursor*>(&slots_.at(created_++));
    calls_.push_back("create " + shapeName(shape) + " " + name(cursor));
    return cursor;
  }
  GLFWcursor* CreateThemeCursor(std::span<const std::string_view> names) override {
    // The first wanted name that the theme has wins, so the caller's order is the order of
    // preference. The line records the name that matched, which shows whether the preferred name
    // or an older one was used.
    for (std::string_view wanted : names) {
      if (!theme_.contains(wanted)) continue;
      GLFWcursor* cursor = reinterpret_cast<GLFWcursor*>(&slots_.at(created_++));
      calls_.push_back("theme " + std::string(wanted) + " " + name(cursor));
      return cursor;
    }
    calls_.push_back("theme has none");
    return nullptr;
  }
  void SetCursor(GLFWcursor* cursor) override { calls_.push_back("set " + name(cursor)); }
  void DestroyCursor(GLFWcursor* cursor) override { calls_.push_back("destroy " + name(cursor)); }

  std::string name(GLFWcursor* cursor) const {
    if (cursor == nullptr) return "default";
    // The distance from the first slot, counted from one: a handle to the second slot is at offset
    // 1 and is named #2.
    return "#" + std::to_string(reinterpret_cast<char*>(cursor) - slots_.data() + 1);
  }

 private:
  static std::string shapeName(int shape) {
    switch (shape) {
      case GLFW_ARROW_CURSOR:
        return "arrow";
      case GLFW_IBEAM_CURSOR:
        return "ibeam";
      case GLFW_CROSSHAIR_CURSOR:
        return "crosshair";
      case GLFW_HAND_CURSOR:
        return "hand";
      case GLFW_HRESIZE_CURSOR:
        return "hresize";
      case GLFW_VRESIZE_CURSOR:
        return "vresize";
    }
    // A shape without a name here shows as its number, so an unexpected one appears in the failed
    // comparison.
    return std::to_string(shape);
  }

  std::vector<std::string>& calls_;
  // std::less<> allows lookups by string_view without building a string first.
  std::set<std::string, std::less<>> theme_;
  // Room for eight cursors per fake; at() throws on the ninth instead of handing out an address
  // outside the array.
  std::array<char, 8> slots_{};
  size_t created_ = 0;
};

// The kind is a Value and not a string, so that a case can also send one of the wrong type.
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
  // Names only the hand or I-beam that the plugin has to destroy later. It is "default" while a
  // theme cursor is shown, as after "help" in ThemeCursorIsMadeOnceAndKept, where #2 is the cursor
  // set last.
  std::string lastCursor;                         // after the last step
  std::set<std::string, std::less<>> theme = {};  // the names the cursor theme has
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// cursorCase. Without it a failure would print the parameter's raw bytes.
void PrintTo(const cursorCase& c, std::ostream* os) {
  *os << c.name;
}

class MousecursorTest : public testing::TestWithParam<cursorCase> {};

TEST_P(MousecursorTest, CallsInOrder) {
  std::vector<std::string> calls;
  auto window = std::make_unique<fakeCursorWindow>(calls, GetParam().theme);
  // The plugin takes ownership of the window below. This reference stays good while the plugin
  // keeps that window, and is needed at the end to turn a handle into its name.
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
      ASSERT_TRUE(reply.has_value()) << reply.error().Text();
      EXPECT_TRUE(reply->IsNull());
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().Text(), s.error);
    }
  }
  EXPECT_EQ(fake.name(plugin.lastCursor()), GetParam().lastCursor);
}

// Two orders matter in these lists. The new cursor is set before the old one is destroyed, since
// GLFW puts a window back to the default cursor when its current one is destroyed. The pointer's
// mode is set before the kind is looked up, so an unknown kind after "none" fails but still leaves
// the pointer visible. How a cursor was asked for decides its lifetime, not its shape: the I-beam
// that "verticalText" falls back to is kept, while the I-beam of "text" is destroyed.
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
                    {request("spinner"), {"show"}, "cursor kind spinner not implemented"}},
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
        cursorCase{"ThemeCursorIsMadeOnceAndKept",
                   {{request("wait"), {"show", "theme wait #1", "set #1"}, ""},
                    {request("basic"), {"show", "set default"}, ""},
                    {request("wait"), {"show", "set #1"}, ""},
                    {request("help"), {"show", "theme help #2", "set #2"}, ""}},
                   "default",
                   {"wait", "watch", "help"}},
        cursorCase{"OlderXNameWhenTheThemeLacksTheFreedesktopOne",
                   {{request("resizeUpDown"), {"show", "theme sb_v_double_arrow #1", "set #1"}, ""}},
                   "default",
                   {"sb_v_double_arrow"}},
        cursorCase{"StandardShapeWhenTheThemeHasNoneAndKeptAsWell",
                   {{request("resizeColumn"), {"show", "theme has none", "create hresize #1", "set #1"}, ""},
                    {request("verticalText"), {"show", "theme has none", "create ibeam #2", "set #2"}, ""},
                    {request("resizeColumn"), {"show", "set #1"}, ""}},
                   "default"},
        cursorCase{"OnlyTheHandAndIBeamAreDestroyed",
                   {{request("click"), {"show", "create hand #1", "set #1"}, ""},
                    {request("zoomIn"), {"show", "theme zoom-in #2", "set #2", "destroy #1"}, ""},
                    {request("text"), {"show", "create ibeam #3", "set #3"}, ""},
                    {request("zoomIn"), {"show", "set #2", "destroy #3"}, ""}},
                   "default",
                   {"zoom-in"}},
        cursorCase{"KindThatIsNoString",
                   {{request(Value(int32_t{5})), {"show"}, "cursor kind (int32) not implemented"}},
                   "default"}),
    [](const testing::TestParamInfo<cursorCase>& info) { return info.param.name; });

TEST(MousecursorPluginTest, ThemeCursorsAreDestroyedOnReleaseAndMadeAgainAfterwards) {
  std::vector<std::string> calls;
  auto plugin = std::make_unique<mousecursorPlugin>();
  plugin->useWindow(std::make_unique<fakeCursorWindow>(calls, std::set<std::string, std::less<>>{"copy"}));
  ASSERT_TRUE(plugin->handleActivateSystemCursor(request("copy")).has_value());
  // The theme has "copy" but not "cell", so #1 comes from the theme and #2 is a standard shape
  // used in its place. Both are kept, and the release must destroy both, in either order. Asking
  // for "copy" again then has to make #3, as #1 no longer exists.
  ASSERT_TRUE(plugin->handleActivateSystemCursor(request("cell")).has_value());
  calls.clear();
  plugin->releaseCursors();
  EXPECT_THAT(calls, testing::UnorderedElementsAre("destroy #1", "destroy #2"));
  calls.clear();
  ASSERT_TRUE(plugin->handleActivateSystemCursor(request("copy")).has_value());
  EXPECT_THAT(calls, testing::ElementsAre("show", "theme copy #3", "set #3"));
  // The plugin's end destroys what it still keeps, before the calls that made it.
  calls.clear();
  plugin.reset();
  EXPECT_THAT(calls, testing::ElementsAre("destroy #3"));
}

// The framework's system cursor kinds (SystemMouseCursors) and the theme names each
// is looked up under, preferred first; the seven shown otherwise have none.
TEST(MousecursorPluginTest, EveryFrameworkKindHasItsThemeNamesOrIsShownOtherwise) {
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kinds = {
      {"none", {}},
      {"basic", {}},
      {"click", {}},
      {"forbidden", {}},
      {"grab", {}},
      {"grabbing", {}},
      {"text", {}},
      {"wait", {"wait", "watch"}},
      {"progress", {"progress", "left_ptr_watch"}},
      {"help", {"help", "question_arrow"}},
      {"move", {"move", "fleur"}},
      {"precise", {"crosshair"}},
      {"contextMenu", {"context-menu"}},
      {"cell", {"cell"}},
      {"verticalText", {"vertical-text"}},
      {"alias", {"alias"}},
      {"copy", {"copy"}},
      {"noDrop", {"no-drop"}},
      {"allScroll", {"all-scroll"}},
      {"zoomIn", {"zoom-in"}},
      {"zoomOut", {"zoom-out"}},
      {"disappearing", {"default"}},
      {"resizeColumn", {"col-resize"}},
      {"resizeRow", {"row-resize"}},
      {"resizeUp", {"n-resize"}},
      {"resizeDown", {"s-resize"}},
      {"resizeLeft", {"w-resize"}},
      {"resizeRight", {"e-resize"}},
      {"resizeUpLeft", {"nw-resize"}},
      {"resizeUpRight", {"ne-resize"}},
      {"resizeDownLeft", {"sw-resize"}},
      {"resizeDownRight", {"se-resize"}},
      {"resizeUpDown", {"ns-resize", "sb_v_double_arrow"}},
      {"resizeLeftRight", {"ew-resize", "sb_h_double_arrow"}},
      {"resizeUpLeftDownRight", {"nwse-resize", "bd_double_arrow"}},
      {"resizeUpRightDownLeft", {"nesw-resize", "fd_double_arrow"}},
  };
  // The same six shapes that the fake window can name; a fallback outside this set fails the check
  // below.
  const std::set<int> standardShapes = {GLFW_ARROW_CURSOR, GLFW_IBEAM_CURSOR,   GLFW_CROSSHAIR_CURSOR,
                                        GLFW_HAND_CURSOR,  GLFW_HRESIZE_CURSOR, GLFW_VRESIZE_CURSOR};
  std::set<size_t> used;
  for (const auto& [kind, names] : kinds) {
    SCOPED_TRACE(kind);
    auto index = themeCursorIndex(kind);
    if (names.empty()) {
      EXPECT_FALSE(index.has_value());
      continue;
    }
    ASSERT_TRUE(index.has_value());
    // insert() reports false for an index seen before, so two kinds can't share one table entry.
    EXPECT_TRUE(used.insert(*index).second);
    const themeCursorKind& entry = themeCursorKinds()[*index];
    EXPECT_EQ(entry.kind, kind);
    EXPECT_THAT(entry.Names(), testing::ElementsAreArray(names));
    EXPECT_TRUE(standardShapes.contains(entry.fallbackShape));
  }
  // The 29 kinds with theme names each found an entry of their own, so equal sizes mean that the
  // table holds nothing beyond them. A kind added to the table must be added to the list above as
  // well.
  EXPECT_EQ(used.size(), themeCursorKinds().size());
  // The lookup needs the whole name in its exact case: "Wait" isn't "wait", and "resize" is only
  // the beginning of several kinds.
  for (std::string_view unknown : {"Wait", "spinner", "", "resize"}) EXPECT_FALSE(themeCursorIndex(unknown)) << unknown;
}

// A map without a usable kind still shows the pointer before it fails, as in the MissingKind case.
// An argument that is no map is turned down earlier, so the list of calls has to stay empty.
TEST(MousecursorPluginTest, ArgumentThatIsNoMapIsRefusedWithItsTypeBeforeAnyCursorCall) {
  std::vector<std::string> calls;
  mousecursorPlugin plugin;
  plugin.useWindow(std::make_unique<fakeCursorWindow>(calls));
  for (const auto& [argument, type] : {std::pair{Value("click"), "string"}, std::pair{Value(), "null"}}) {
    auto reply = plugin.handleActivateSystemCursor(argument);
    ASSERT_FALSE(reply.has_value()) << type;
    EXPECT_EQ(reply.error().Text(), std::string("the arguments of activateSystemCursor are ") + type + ", not a map");
  }
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tarnwick

// The semantics records as the engine fills them, read within their sizes,
// and the tree the bridge keeps from the engine's deltas.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shell/accessibility/semantics_node.h"
#include "shell/accessibility/semantics_tree.h"

namespace tarnwick::accessibility {
namespace {

FlutterSemanticsNode2 record(int32_t id) {
  FlutterSemanticsNode2 node{};
  node.struct_size = sizeof(FlutterSemanticsNode2);
  node.id = id;
  node.transform = FlutterTransformation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  return node;
}

TEST(ReadNode, TakesFlagsFromTheNewRecordAndTheOldBitsOnlyWhenItIsNotThere) {
  FlutterSemanticsFlags flags{};
  flags.struct_size = sizeof(flags);
  flags.is_checked = kFlutterCheckStateMixed;
  flags.is_focused = kFlutterTristateFalse;
  flags.is_button = true;
  FlutterSemanticsNode2 node = record(7);
  node.flags2 = &flags;
  node.flags__deprecated__ = kFlutterSemanticsFlagIsSlider;  // ignored: flags2 is there
  std::optional<SemanticsNode> read = ReadNode(node);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->flags.checked, CheckState::Mixed);
  EXPECT_EQ(read->flags.focused, Tristate::False);
  EXPECT_TRUE(read->flags.button);
  EXPECT_FALSE(read->flags.slider);

  node.flags2 = nullptr;
  node.flags__deprecated__ = static_cast<FlutterSemanticsFlag>(
      kFlutterSemanticsFlagIsSlider | kFlutterSemanticsFlagHasEnabledState | kFlutterSemanticsFlagIsFocusable |
      kFlutterSemanticsFlagHasToggledState | kFlutterSemanticsFlagIsToggled);
  read = ReadNode(node);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->flags.slider);
  EXPECT_EQ(read->flags.enabled, Tristate::False);
  EXPECT_EQ(read->flags.focused, Tristate::False);
  EXPECT_EQ(read->flags.toggled, Tristate::True);
  EXPECT_EQ(read->flags.checked, CheckState::None);
}

// An older engine's record ends early: whatever lies past its struct_size is
// not the engine's, so garbage there must change nothing.
TEST(ReadNode, ReadsNothingPastTheRecordsOwnSize) {
  struct Case {
    size_t size;
    bool tooltip, flags2, heading;
  };
  for (const Case& c : {Case{392, true, true, true}, Case{380, true, true, true}, Case{376, true, true, false},
                        Case{296, true, false, false}, Case{288, true, false, false}, Case{280, false, false, false},
                        Case{256, false, false, false}}) {
    SCOPED_TRACE(c.size);
    static const FlutterSemanticsFlags flags = [] {
      FlutterSemanticsFlags f{};
      f.struct_size = sizeof(f);
      f.is_link = true;
      return f;
    }();
    const int32_t children[] = {4, 5};
    FlutterSemanticsNode2 node = record(3);
    node.label = "Go";
    node.child_count = 2;
    node.children_in_traversal_order = children;
    node.flags__deprecated__ = kFlutterSemanticsFlagIsButton;
    node.tooltip = "Tip";
    node.flags2 = &flags;
    node.heading_level = 2;
    node.struct_size = c.size;
    // What the record does not hold is garbage, as it would be beyond a shorter record.
    auto* bytes = reinterpret_cast<unsigned char*>(&node);
    std::memset(bytes + c.size, 0x5a, sizeof(node) - c.size);
    std::optional<SemanticsNode> read = ReadNode(node);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->label, "Go");
    EXPECT_EQ(read->children, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(read->tooltip, c.tooltip ? "Tip" : "");
    EXPECT_EQ(read->flags.link, c.flags2);
    EXPECT_EQ(read->flags.button, !c.flags2);
    EXPECT_EQ(read->headingLevel, c.heading ? 2 : 0);
  }
  FlutterSemanticsNode2 tooShort = record(1);
  tooShort.struct_size = 200;  // ends before its children
  EXPECT_FALSE(ReadNode(tooShort));
}

TEST(ReadUpdate, SkipsNullAndTooShortRecordsAndReadsCustomActions) {
  FlutterSemanticsNode2 whole = record(0);
  FlutterSemanticsNode2 cut = record(1);
  cut.struct_size = 100;
  FlutterSemanticsNode2* nodes[] = {&whole, nullptr, &cut};
  FlutterSemanticsCustomAction2 archive{sizeof(FlutterSemanticsCustomAction2), 9,
                                        static_cast<FlutterSemanticsAction>(0), "Archive", nullptr};
  FlutterSemanticsCustomAction2* actions[] = {&archive, nullptr};
  FlutterSemanticsUpdate2 update{sizeof(FlutterSemanticsUpdate2), 3, nodes, 2, actions, 0};
  SemanticsUpdate read = ReadUpdate(update);
  ASSERT_EQ(read.nodes.size(), 1U);
  EXPECT_EQ(read.nodes[0].id, 0);
  EXPECT_EQ(read.skipped, 1U);
  ASSERT_EQ(read.customActions.size(), 1U);
  EXPECT_EQ(read.customActions[0].label, "Archive");
  EXPECT_EQ(read.customActions[0].id, 9);
}

SemanticsNode node(int32_t id, std::vector<int32_t> children = {}, std::string label = "") {
  SemanticsNode n;
  n.id = id;
  n.children = std::move(children);
  n.label = std::move(label);
  n.rect = Rect{0, 0, 10, 10};
  return n;
}

std::vector<int32_t> ids(const std::vector<SemanticsTree::Change::Removed>& removed) {
  std::vector<int32_t> out;
  for (const auto& gone : removed) out.push_back(gone.node.id);
  return out;
}

TEST(SemanticsTree, AppliesDeltasAndDropsWhatNoParentListsWithItsSubtree) {
  SemanticsTree tree;
  SemanticsTree::Change first = tree.Apply({{node(0, {1, 2}), node(1, {3}), node(2), node(3)}, {}, 0});
  EXPECT_EQ(first.added, (std::vector<int32_t>{0, 1, 3, 2}));
  EXPECT_TRUE(first.updated.empty());
  EXPECT_EQ(tree.Size(), 4U);
  ASSERT_NE(tree.Parent(3), nullptr);
  EXPECT_EQ(tree.Parent(3)->id, 1);

  // Only the changed node comes: its label changes, its place does not.
  SemanticsTree::Change relabel = tree.Apply({{node(2, {}, "now")}, {}, 0});
  ASSERT_EQ(relabel.updated.size(), 1U);
  EXPECT_EQ(relabel.updated[0].label, "");
  EXPECT_EQ(tree.Find(2)->label, "now");
  EXPECT_TRUE(relabel.added.empty() && relabel.removed.empty());

  // The root stops listing 1: 1 and its child 3 are gone, top first, with the parent they had.
  SemanticsTree::Change cut = tree.Apply({{node(0, {2, 4}), node(4)}, {}, 0});
  EXPECT_EQ(cut.added, (std::vector<int32_t>{4}));
  EXPECT_EQ(ids(cut.removed), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(cut.removed[0].parent, 0);
  EXPECT_EQ(cut.removed[1].parent, 1);
  EXPECT_EQ(tree.Find(1), nullptr);
  EXPECT_EQ(tree.Find(3), nullptr);
  EXPECT_EQ(tree.Size(), 3U);

  // A node that came without any parent listing it is never shown, nor reported gone.
  SemanticsTree::Change orphan = tree.Apply({{node(9)}, {}, 0});
  EXPECT_TRUE(orphan.added.empty() && orphan.removed.empty());
  EXPECT_EQ(tree.Find(9), nullptr);
}

TEST(SemanticsTree, SurvivesCyclesAndNodesListedTwice) {
  SemanticsTree tree;
  tree.Apply({{node(0, {1, 1}), node(1, {0, 2}), node(2, {1})}, {}, 0});
  EXPECT_EQ(tree.Size(), 3U);
  EXPECT_EQ(tree.Parent(2)->id, 1);
  EXPECT_EQ(tree.Parent(1)->id, 0);
  EXPECT_EQ(tree.Parent(0), nullptr);
  // The root drops 1: the rest of the cycle is cut off and goes.
  SemanticsTree::Change change = tree.Apply({{node(0)}, {}, 0});
  EXPECT_EQ(ids(change.removed), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(tree.Size(), 1U);
}

TEST(SemanticsTree, ViewRectsComposeTransformsUpToTheRoot) {
  SemanticsTree tree;
  SemanticsNode root = node(0, {1});
  root.rect = Rect{0, 0, 400, 300};
  root.transform = Transform{{2, 0, 0, 0, 2, 0, 0, 0, 1}};  // the device pixel ratio
  SemanticsNode panel = node(1, {2});
  panel.rect = Rect{0, 0, 200, 100};
  panel.transform = Transform{{1, 0, 10, 0, 1, 20, 0, 0, 1}};
  SemanticsNode button = node(2);
  button.rect = Rect{5, 5, 25, 15};
  button.transform = Transform{{0, -1, 50, 1, 0, 0, 0, 0, 1}};  // a quarter turn
  tree.Apply({{root, panel, button}, {}, 0});
  EXPECT_EQ(tree.ViewRect(0), (Rect{0, 0, 800, 600}));
  EXPECT_EQ(tree.ViewRect(1), (Rect{20, 40, 420, 240}));
  // Turned: x' = 50 - y, y' = x; then moved by (10, 20); then doubled.
  EXPECT_EQ(tree.ViewRect(2), (Rect{(50 - 15 + 10) * 2, (5 + 20) * 2, (50 - 5 + 10) * 2, (25 + 20) * 2}));
  EXPECT_EQ(tree.ViewRect(42), (Rect{}));
}

}  // namespace
}  // namespace tarnwick::accessibility

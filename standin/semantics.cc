/*
 * Builds the embedder API's semantics update from a parsed script update. The constructor fills
 * one node record and one flags record per node, then the custom action records, and last links
 * them through pointer arrays into update_. The records borrow strings and id lists from the
 * script update, so that update must outlive this object and stay unchanged. Node members that lie
 * beyond the scripted record size are overwritten with a junk pattern after filling.
 */
#include "standin/semantics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace standin {
namespace {

// Keeps "not given" (null) apart from an empty string. The pointer belongs to the optional's
// string and is valid only as long as that is.
const char* OrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Garbage where an older engine's record has ended: a shell that reads it follows a wild pointer.
template <class Member>
void Poison(FlutterSemanticsNode2& node, Member FlutterSemanticsNode2::* member, size_t offset) {
  // The size of the member itself is meant, pointer members included.
  constexpr size_t size = sizeof(Member);  // NOLINT(bugprone-sizeof-expression)
  // A member is kept only if it fits completely. With a struct_size of 104, an 8-byte member at
  // offset 96 stays (96 + 8 = 104), while one at offset 100 is overwritten.
  if (offset + size <= node.struct_size) return;
  std::memset(static_cast<void*>(&(node.*member)), 0x5a, size);
}

}  // namespace

SemanticsRecords::SemanticsRecords(const script::Semantics& update) {
  const size_t count = update.nodes.size();
  // Both vectors get their full size before any address is taken. Growing them inside the loop
  // could move the records and leave flags2 and node_pointers_ dangling.
  nodes_.resize(count);
  flags_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const script::SemanticsNode& given = update.nodes[i];
    FlutterSemanticsNode2& node = nodes_[i];
    flags_[i] = given.flags;
    flags_[i].struct_size = sizeof(FlutterSemanticsFlags);
    node.struct_size = static_cast<size_t>(update.node_size);
    node.id = given.id;
    // The flags go out twice, as the older bit set here and as the struct behind flags2, so a
    // shell can read either one.
    node.flags__deprecated__ = static_cast<FlutterSemanticsFlag>(given.flag_bits);
    node.actions = static_cast<FlutterSemanticsAction>(given.actions);
    node.text_selection_base = given.selection_base;
    node.text_selection_extent = given.selection_extent;
    node.label = OrNull(given.label);
    node.hint = OrNull(given.hint);
    node.value = OrNull(given.value);
    node.increased_value = OrNull(given.increased_value);
    node.decreased_value = OrNull(given.decreased_value);
    node.text_direction = kFlutterTextDirectionLTR;
    node.rect = given.rect;
    node.transform = given.transform;
    node.child_count = given.children.size();
    // An empty list is sent as null, since data() of an empty vector need not be null.
    node.children_in_traversal_order = given.children.empty() ? nullptr : given.children.data();
    node.children_in_hit_test_order = node.children_in_traversal_order;
    node.custom_accessibility_actions_count = given.custom_actions.size();
    node.custom_accessibility_actions = given.custom_actions.empty() ? nullptr : given.custom_actions.data();
    // -1 means that the node has no platform view; 0 could be taken for a real view id.
    node.platform_view_id = -1;
    node.tooltip = OrNull(given.tooltip);
    node.flags2 = &flags_[i];
    node.heading_level = given.heading_level;
    node.identifier = nullptr;
    using N = FlutterSemanticsNode2;
    // These calls must follow the assignments above, which would otherwise write over the pattern,
    // and they need struct_size to be set already.
    Poison(node, &N::custom_accessibility_actions_count, offsetof(N, custom_accessibility_actions_count));
    Poison(node, &N::custom_accessibility_actions, offsetof(N, custom_accessibility_actions));
    Poison(node, &N::platform_view_id, offsetof(N, platform_view_id));
    Poison(node, &N::tooltip, offsetof(N, tooltip));
    Poison(node, &N::label_attributes, offsetof(N, label_attributes));
    Poison(node, &N::flags2, offsetof(N, flags2));
    Poison(node, &N::heading_level, offsetof(N, heading_level));
    Poison(node, &N::identifier, offsetof(N, identifier));
    node_pointers_.push_back(&node);
  }
  actions_.resize(update.custom_actions.size());
  for (size_t i = 0; i < actions_.size(); ++i) {
    FlutterSemanticsCustomAction2& action = actions_[i];
    action.struct_size = sizeof(FlutterSemanticsCustomAction2);
    action.id = update.custom_actions[i].id;
    action.override_action = static_cast<FlutterSemanticsAction>(0);
    action.label = update.custom_actions[i].label.c_str();
    action.hint = nullptr;
    action_pointers_.push_back(&action);
  }
  update_.struct_size = sizeof(FlutterSemanticsUpdate2);
  // Linked last, because push_back may move the pointer arrays and so change what data() returns.
  update_.node_count = node_pointers_.size();
  update_.nodes = node_pointers_.data();
  update_.custom_action_count = action_pointers_.size();
  update_.custom_actions = action_pointers_.data();
  update_.view_id = 0;
}

}  // namespace standin

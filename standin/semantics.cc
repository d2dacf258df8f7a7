#include "standin/semantics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace standin {
namespace {

const char* OrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Garbage where an older engine's record has ended: a shell that reads it follows a wild pointer.
template <class Member>
void Poison(FlutterSemanticsNode2& node, Member FlutterSemanticsNode2::* member, size_t offset) {
  // The size of the member itself is meant, pointer members included.
  constexpr size_t size = sizeof(Member);  // NOLINT(bugprone-sizeof-expression)
  if (offset + size <= node.struct_size) return;
  std::memset(static_cast<void*>(&(node.*member)), 0x5a, size);
}

}  // namespace

SemanticsRecords::SemanticsRecords(const script::Semantics& update) {
  const size_t count = update.nodes.size();
  nodes_.resize(count);
  flags_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const script::SemanticsNode& spec = update.nodes[i];
    FlutterSemanticsNode2& node = nodes_[i];
    flags_[i] = spec.flags;
    flags_[i].struct_size = sizeof(FlutterSemanticsFlags);
    node.struct_size = static_cast<size_t>(update.node_size);
    node.id = spec.id;
    node.flags__deprecated__ = static_cast<FlutterSemanticsFlag>(spec.flag_bits);
    node.actions = static_cast<FlutterSemanticsAction>(spec.actions);
    node.text_selection_base = spec.selection_base;
    node.text_selection_extent = spec.selection_extent;
    node.label = OrNull(spec.label);
    node.hint = OrNull(spec.hint);
    node.value = OrNull(spec.value);
    node.increased_value = OrNull(spec.increased_value);
    node.decreased_value = OrNull(spec.decreased_value);
    node.text_direction = kFlutterTextDirectionLTR;
    node.rect = spec.rect;
    node.transform = spec.transform;
    node.child_count = spec.children.size();
    node.children_in_traversal_order = spec.children.empty() ? nullptr : spec.children.data();
    node.children_in_hit_test_order = node.children_in_traversal_order;
    node.custom_accessibility_actions_count = spec.custom_actions.size();
    node.custom_accessibility_actions = spec.custom_actions.empty() ? nullptr : spec.custom_actions.data();
    node.platform_view_id = -1;
    node.tooltip = OrNull(spec.tooltip);
    node.flags2 = &flags_[i];
    node.heading_level = spec.heading_level;
    node.identifier = nullptr;
    using N = FlutterSemanticsNode2;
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
  update_.node_count = node_pointers_.size();
  update_.nodes = node_pointers_.data();
  update_.custom_action_count = action_pointers_.size();
  update_.custom_actions = action_pointers_.data();
  update_.view_id = 0;
}

}  // namespace standin

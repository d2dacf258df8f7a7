/*
 * Turns the engine's semantics records into values that own their strings and lists, so nothing in
 * the result points back into engine memory. ReadUpdate walks the update's two pointer arrays and
 * hands each node record to ReadNode, which takes the flags from either readFlags or
 * FlagsFromBits. Each record is measured by its own struct_size, since the update, its nodes,
 * their flags and the custom actions may each be shorter than the structs compiled in here.
 * Members that are absent leave the defaults of the output types.
 */
#include "shell/accessibility/semantics_node.h"

#include <cstddef>

namespace tarnwick::accessibility {
namespace {

// A member is there when it ends within the record the engine filled.
template <class Record, class Member>
bool within(const Record& record, Member Record::* member) {
  // offsetof on a pointer to member, for any standard-layout record.
  const auto offset = reinterpret_cast<const char*>(&(record.*member)) - reinterpret_cast<const char*>(&record);
  // The size of the member itself is meant, pointer members included.
  return static_cast<size_t>(offset) + sizeof(Member) <= record.struct_size;  // NOLINT(bugprone-sizeof-expression)
}

// The last member a node must carry: its children.
constexpr size_t kNodeCore = offsetof(FlutterSemanticsNode2, children_in_traversal_order) + sizeof(const int32_t*);

// Building a std::string from a null pointer is undefined, so null becomes an empty string;
// callers cannot tell an absent text from an empty one.
std::string text(const char* chars) {
  return chars != nullptr ? std::string(chars) : std::string();
}

// The default branch also takes in values this switch does not know, so an unexpected number reads
// as "no such state" rather than as true or false.
Tristate tristate(FlutterTristate value) {
  switch (value) {
    case kFlutterTristateTrue:
      return Tristate::True;
    case kFlutterTristateFalse:
      return Tristate::False;
    default:
      return Tristate::None;
  }
}

CheckState checkState(FlutterCheckState value) {
  switch (value) {
    case kFlutterCheckStateTrue:
      return CheckState::True;
    case kFlutterCheckStateFalse:
      return CheckState::False;
    case kFlutterCheckStateMixed:
      return CheckState::Mixed;
    default:
      return CheckState::None;
  }
}

SemanticsFlags readFlags(const FlutterSemanticsFlags& record) {
  SemanticsFlags flags;
  using F = FlutterSemanticsFlags;
// The size check must come before the read: within only forms the member's address, while
// record.member loads it. A flag past the end of the record keeps its default, None or false.
// TARNWICK_SAME is the pass-through for members that are already bool.
#define TARNWICK_READ(member, field, convert) \
  if (within(record, &F::member)) flags.field = convert(record.member)
#define TARNWICK_SAME(value) (value)
  TARNWICK_READ(is_checked, checked, checkState);
  TARNWICK_READ(is_selected, selected, tristate);
  TARNWICK_READ(is_enabled, enabled, tristate);
  TARNWICK_READ(is_toggled, toggled, tristate);
  TARNWICK_READ(is_expanded, expanded, tristate);
  TARNWICK_READ(is_required, required, tristate);
  TARNWICK_READ(is_focused, focused, tristate);
  TARNWICK_READ(is_button, button, TARNWICK_SAME);
  TARNWICK_READ(is_text_field, textField, TARNWICK_SAME);
  TARNWICK_READ(is_in_mutually_exclusive_group, inMutuallyExclusiveGroup, TARNWICK_SAME);
  TARNWICK_READ(is_header, header, TARNWICK_SAME);
  TARNWICK_READ(is_obscured, obscured, TARNWICK_SAME);
  TARNWICK_READ(scopes_route, scopesRoute, TARNWICK_SAME);
  TARNWICK_READ(names_route, namesRoute, TARNWICK_SAME);
  TARNWICK_READ(is_hidden, hidden, TARNWICK_SAME);
  TARNWICK_READ(is_image, image, TARNWICK_SAME);
  TARNWICK_READ(is_live_region, liveRegion, TARNWICK_SAME);
  TARNWICK_READ(has_implicit_scrolling, implicitScrolling, TARNWICK_SAME);
  TARNWICK_READ(is_multiline, multiline, TARNWICK_SAME);
  TARNWICK_READ(is_read_only, readOnly, TARNWICK_SAME);
  TARNWICK_READ(is_link, link, TARNWICK_SAME);
  TARNWICK_READ(is_slider, slider, TARNWICK_SAME);
  TARNWICK_READ(is_keyboard_key, keyboardKey, TARNWICK_SAME);
#undef TARNWICK_SAME
#undef TARNWICK_READ
  return flags;
}

}  // namespace

SemanticsFlags FlagsFromBits(uint32_t bits) {
  const auto has = [bits](FlutterSemanticsFlag flag) { return (bits & static_cast<uint32_t>(flag)) != 0; };
  // The first bit says whether the state applies at all, the second its value. With
  // HasEnabledState set and IsEnabled clear the result is False; with HasEnabledState clear it is
  // None, whatever IsEnabled says.
  const auto pair = [&](FlutterSemanticsFlag hasState, FlutterSemanticsFlag is) {
    if (!has(hasState)) return Tristate::None;
    return has(is) ? Tristate::True : Tristate::False;
  };
  SemanticsFlags flags;
  if (has(kFlutterSemanticsFlagHasCheckedState)) {
    // Mixed is tested first, so it wins when the mixed and checked bits are both set.
    flags.checked = has(kFlutterSemanticsFlagIsCheckStateMixed) ? CheckState::Mixed
                    : has(kFlutterSemanticsFlagIsChecked)       ? CheckState::True
                                                                : CheckState::False;
  }
  // Before the selected state had a flag of its own, a set IsSelected was the only sign of it.
  flags.selected = has(kFlutterSemanticsFlagHasSelectedState)
                       ? pair(kFlutterSemanticsFlagHasSelectedState, kFlutterSemanticsFlagIsSelected)
                   : has(kFlutterSemanticsFlagIsSelected) ? Tristate::True
                                                          : Tristate::None;
  flags.enabled = pair(kFlutterSemanticsFlagHasEnabledState, kFlutterSemanticsFlagIsEnabled);
  flags.toggled = pair(kFlutterSemanticsFlagHasToggledState, kFlutterSemanticsFlagIsToggled);
  flags.expanded = pair(kFlutterSemanticsFlagHasExpandedState, kFlutterSemanticsFlagIsExpanded);
  flags.required = pair(kFlutterSemanticsFlagHasRequiredState, kFlutterSemanticsFlagIsRequired);
  // Focusable takes the part of the "has state" bit here: a focusable node without focus gives
  // False, and a focused bit without the focusable one gives None.
  flags.focused = pair(kFlutterSemanticsFlagIsFocusable, kFlutterSemanticsFlagIsFocused);
  flags.button = has(kFlutterSemanticsFlagIsButton);
  flags.textField = has(kFlutterSemanticsFlagIsTextField);
  flags.inMutuallyExclusiveGroup = has(kFlutterSemanticsFlagIsInMutuallyExclusiveGroup);
  flags.header = has(kFlutterSemanticsFlagIsHeader);
  flags.obscured = has(kFlutterSemanticsFlagIsObscured);
  flags.scopesRoute = has(kFlutterSemanticsFlagScopesRoute);
  flags.namesRoute = has(kFlutterSemanticsFlagNamesRoute);
  flags.hidden = has(kFlutterSemanticsFlagIsHidden);
  flags.image = has(kFlutterSemanticsFlagIsImage);
  flags.liveRegion = has(kFlutterSemanticsFlagIsLiveRegion);
  flags.implicitScrolling = has(kFlutterSemanticsFlagHasImplicitScrolling);
  flags.multiline = has(kFlutterSemanticsFlagIsMultiline);
  flags.readOnly = has(kFlutterSemanticsFlagIsReadOnly);
  flags.link = has(kFlutterSemanticsFlagIsLink);
  flags.slider = has(kFlutterSemanticsFlagIsSlider);
  flags.keyboardKey = has(kFlutterSemanticsFlagIsKeyboardKey);
  return flags;
}

std::optional<SemanticsNode> ReadNode(const FlutterSemanticsNode2& record) {
  // This one check covers the members read below without a within test, since they lie at or
  // before the children pointer in the struct. A member added to that unguarded group must lie
  // there too, or it needs a within test of its own.
  if (record.struct_size < kNodeCore) return std::nullopt;
  using N = FlutterSemanticsNode2;
  SemanticsNode node;
  node.id = record.id;
  node.actions = static_cast<uint32_t>(record.actions);
  node.selectionBase = record.text_selection_base;
  node.selectionExtent = record.text_selection_extent;
  node.label = text(record.label);
  node.hint = text(record.hint);
  node.value = text(record.value);
  node.increasedValue = text(record.increased_value);
  node.decreasedValue = text(record.decreased_value);
  node.textDirection = record.text_direction;
  node.rect = Rect{record.rect.left, record.rect.top, record.rect.right, record.rect.bottom};
  const FlutterTransformation& t = record.transform;
  // The order matters: TransformRect takes m[2] and m[5] as the translation and m[6] to m[8] as
  // the perspective row.
  node.transform = Transform{{t.scaleX, t.skewX, t.transX, t.skewY, t.scaleY, t.transY, t.pers0, t.pers1, t.pers2}};
  if (record.children_in_traversal_order != nullptr) {
    node.children.assign(record.children_in_traversal_order, record.children_in_traversal_order + record.child_count);
  }
  // The count precedes its pointer in the struct, so a record that reaches the pointer holds the
  // count as well. The null test comes second because the pointer may be loaded only once it is
  // known to be there.
  if (within(record, &N::custom_accessibility_actions) && record.custom_accessibility_actions != nullptr) {
    node.customActions.assign(record.custom_accessibility_actions,
                              record.custom_accessibility_actions + record.custom_accessibility_actions_count);
  }
  if (within(record, &N::tooltip)) node.tooltip = text(record.tooltip);
  // Reaching the flags2 pointer says nothing about the length of the record it points to;
  // readFlags checks that against the flags record's own struct_size. A null pointer falls back to
  // the bit set, as a short node record does.
  if (within(record, &N::flags2) && record.flags2 != nullptr) {
    node.flags = readFlags(*record.flags2);
  } else {
    node.flags = FlagsFromBits(static_cast<uint32_t>(record.flags__deprecated__));
  }
  if (within(record, &N::heading_level)) node.headingLevel = record.heading_level;
  return node;
}

SemanticsUpdate ReadUpdate(const FlutterSemanticsUpdate2& update) {
  SemanticsUpdate out;
  using U = FlutterSemanticsUpdate2;
  if (within(update, &U::nodes) && update.nodes != nullptr) {
    out.nodes.reserve(update.node_count);
    for (size_t i = 0; i < update.node_count; ++i) {
      // A null entry is passed over without being counted; only a record that ReadNode turns down
      // raises skipped. Of four entries with one null and one too short, two nodes come out and
      // skipped is 1.
      if (update.nodes[i] == nullptr) continue;
      if (std::optional<SemanticsNode> node = ReadNode(*update.nodes[i])) {
        out.nodes.push_back(std::move(*node));
      } else {
        ++out.skipped;
      }
    }
  }
  if (within(update, &U::custom_actions) && update.custom_actions != nullptr) {
    for (size_t i = 0; i < update.custom_action_count; ++i) {
      const FlutterSemanticsCustomAction2* action = update.custom_actions[i];
      // Reaching the label also covers the id and override action, which precede it in the struct.
      // A shorter action is dropped and does not count in skipped, which is for nodes alone.
      if (action == nullptr || !within(*action, &FlutterSemanticsCustomAction2::label)) continue;
      CustomAction copy{action->id, text(action->label), {}, action->override_action};
      // The hint is the struct's last member and optional: an action that ends at its label is
      // still kept, with an empty hint.
      if (within(*action, &FlutterSemanticsCustomAction2::hint)) copy.hint = text(action->hint);
      out.customActions.push_back(std::move(copy));
    }
  }
  return out;
}

}  // namespace tarnwick::accessibility

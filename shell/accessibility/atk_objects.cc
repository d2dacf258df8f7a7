/*
 * Presents a Flutter semantics tree to assistive technology as ATK objects: an application root, a
 * frame for the window, and below it objects for semantics nodes and announcements. The objects
 * hold no copy of the tree; a node object keeps a Bridge pointer and an id and looks the current
 * SemanticsNode up on each request. Requests that change something travel the other way, as
 * semantics actions or a slider target handed to the bridge. The ATK interfaces of a node object
 * are part of its GType, so InterfacesOf has to be settled before NewNodeObject makes it. Defunct
 * cuts an object off from the bridge, and from then on it gives empty answers.
 */
#include "shell/accessibility/atk_objects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "shell/accessibility/bridge.h"
#include "shell/plugin/standard_message_codec.h"
#include "shell/plugin/value.h"

namespace tarnwick::accessibility {
namespace {

// TextOf returns a reference, so its empty answer needs a string that outlives the call.
const std::string emptyText;

// The actions a client may do by name, in the order a node lists them.
constexpr NodeAction kClientActions[] = {
    {"click", kFlutterSemanticsActionTap},
    {"long-press", kFlutterSemanticsActionLongPress},
    {"increase", kFlutterSemanticsActionIncrease},
    {"decrease", kFlutterSemanticsActionDecrease},
    {"expand", kFlutterSemanticsActionExpand},
    {"collapse", kFlutterSemanticsActionCollapse},
    {"dismiss", kFlutterSemanticsActionDismiss},
    {"scroll-left", kFlutterSemanticsActionScrollLeft},
    {"scroll-right", kFlutterSemanticsActionScrollRight},
    {"scroll-up", kFlutterSemanticsActionScrollUp},
    {"scroll-down", kFlutterSemanticsActionScrollDown},
};
// Built from the table, so a new row there also counts in InterfacesOf and RoleOf. Focus, set-text
// and set-selection are not in the table: a node with only those gets no action interface from
// this mask.
constexpr uint32_t kClientActionBits = [] {
  uint32_t bits = 0;
  for (const NodeAction& action : kClientActions) bits |= static_cast<uint32_t>(action.action);
  return bits;
}();

// ---- the objects' records ----

struct TarnwickRoot {
  // Must stay the first field: GObject treats a pointer to the record as a pointer to its parent
  // instance. The same holds for the other records and for the class structs.
  AtkObject parent;
  // Borrowed, never freed here; null after Defunct.
  Bridge* bridge;
};
struct TarnwickRootClass {
  AtkObjectClass parent;
};
struct TarnwickFrame {
  AtkObject parent;
  Bridge* bridge;
};
struct TarnwickFrameClass {
  AtkObjectClass parent;
};
struct TarnwickNode {
  AtkObject parent;
  Bridge* bridge;  // null once the node is gone
  // The key for every lookup in the bridge. No SemanticsNode pointer is kept, because the node may
  // be replaced or dropped between two client requests.
  int32_t id;
  // The InterfaceAction, InterfaceText, InterfaceEditableText and InterfaceValue bits the object
  // was made with. They describe its fixed type, not what the node can do by now.
  unsigned interfaces;
};
struct TarnwickNodeClass {
  AtkObjectClass parent;
};

GType nodeBaseType();

// Takes a gpointer so that AtkText*, AtkAction* and the other interface pointers can be passed as
// they are. The check is against the abstract base, which covers each interface combination; a
// root, frame or notification gives null.
TarnwickNode* nodeOf(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_TYPE(object, nodeBaseType()) ? reinterpret_cast<TarnwickNode*>(object) : nullptr;
}

// The node the object stands for, or null when it is gone.
const SemanticsNode* liveNode(gpointer object) {
  // A node can be gone in two ways: Defunct has cleared the bridge, or the bridge no longer knows
  // the id. A non-null result therefore also proves that nodeOf(object) and its bridge are set,
  // and callers below use both without another check.
  TarnwickNode* node = nodeOf(object);
  if (node == nullptr || node->bridge == nullptr) return nullptr;
  return node->bridge->Node(node->id);
}

// ---- text helpers: offsets are in characters, ATK's unit ----

glong charCount(const std::string& text) {
  // Characters and bytes differ outside ASCII: "añb" is 4 bytes but counts as 3.
  return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
}

// Returns a new string that the caller frees with g_free. A negative end means the end of the
// text, as in ATK. The end is bounded first because the start is then held against it: for
// "hello", 3 to -1 gives "lo", and 9 to 12 becomes 5 to 5, an empty string.
gchar* substring(const std::string& text, glong start, glong end) {
  const glong count = charCount(text);
  if (end < 0 || end > count) end = count;
  if (start < 0) start = 0;
  if (start > end) start = end;
  return g_utf8_substring(text.c_str(), start, end);
}

// The segment around offset: one character, a word with the spaces after it, or a line.
void segmentAt(const std::string& text, glong offset, AtkTextGranularity granularity, glong& start, glong& end) {
  // Decoded into an array so that the walks below can step by character in both directions. The
  // result is half-open: start is included, end is not.
  std::vector<gunichar> chars;
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
  const auto count = static_cast<glong>(chars.size());
  if (offset < 0) offset = 0;
  // An offset equal to count is legal, being the caret position after the last character. The
  // loops below stay in bounds for it, since they test start > 0 and end < count before they
  // index.
  if (offset > count) offset = count;
  switch (granularity) {
    case ATK_TEXT_GRANULARITY_CHAR:
      start = offset;
      end = offset < count ? offset + 1 : offset;
      return;
    case ATK_TEXT_GRANULARITY_WORD: {
      // For "one two" and offset 1, start goes back to 0 and end runs to 3, then over the space to
      // 4, which gives "one ". Offset 3, the space itself, gives the same segment, because the
      // character before it belongs to the word.
      start = offset;
      while (start > 0 && !g_unichar_isspace(chars[start - 1])) --start;
      end = offset;
      while (end < count && !g_unichar_isspace(chars[end])) ++end;
      while (end < count && g_unichar_isspace(chars[end])) ++end;
      return;
    }
    // Sentences and paragraphs are treated as lines too. The newline belongs to the line it ends:
    // in "ab\ncd", offset 1 gives 0 to 3, and offset 3 gives 3 to 5.
    default: {
      start = offset;
      while (start > 0 && chars[start - 1] != '\n') --start;
      end = offset;
      while (end < count && chars[end] != '\n') ++end;
      if (end < count) ++end;
      return;
    }
  }
}

// The start and end forms of a boundary fall together, since segmentAt has one way to cut each
// unit. Both line boundaries take the default.
AtkTextGranularity granularityOf(AtkTextBoundary boundary) {
  switch (boundary) {
    case ATK_TEXT_BOUNDARY_CHAR:
      return ATK_TEXT_GRANULARITY_CHAR;
    case ATK_TEXT_BOUNDARY_WORD_START:
    case ATK_TEXT_BOUNDARY_WORD_END:
      return ATK_TEXT_GRANULARITY_WORD;
    case ATK_TEXT_BOUNDARY_SENTENCE_START:
    case ATK_TEXT_BOUNDARY_SENTENCE_END:
      return ATK_TEXT_GRANULARITY_SENTENCE;
    default:
      return ATK_TEXT_GRANULARITY_LINE;
  }
}

// Packs an action's argument in Flutter's standard message encoding. A value that cannot be
// encoded yields an empty vector, which is also what actionDo passes for an action without an
// argument.
std::vector<uint8_t> encoded(const plugin::Value& value) {
  Expected<plugin::Bytes> bytes = plugin::StandardMessageCodec::Shared()->EncodeMessage(value);
  return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

// ---- AtkObject of a node ----

const gchar* nodeGetName(AtkObject* object) {
  // Lends the node's own string, so the pointer is good only as long as the bridge keeps that node
  // unchanged.
  const SemanticsNode* node = liveNode(object);
  return node != nullptr ? node->label.c_str() : "";
}

const gchar* nodeGetDescription(AtkObject* object) {
  const SemanticsNode* node = liveNode(object);
  if (node == nullptr) return "";
  // The hint wins; the tooltip is used only when there is no hint, and may itself be empty.
  return !node->hint.empty() ? node->hint.c_str() : node->tooltip.c_str();
}

AtkObject* nodeGetParent(AtkObject* object) {
  TarnwickNode* node = nodeOf(object);
  if (node == nullptr || node->bridge == nullptr) return nullptr;
  // The parent is lent, without a new reference, as ATK's get_parent expects; nodeRefChild differs
  // in this.
  return node->bridge->ParentObjectOf(node->id);
}

gint nodeGetNChildren(AtkObject* object) {
  const SemanticsNode* node = liveNode(object);
  return node != nullptr ? static_cast<gint>(node->children.size()) : 0;
}

AtkObject* nodeRefChild(AtkObject* object, gint index) {
  const SemanticsNode* node = liveNode(object);
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (node == nullptr || index < 0 || static_cast<size_t>(index) >= node->children.size()) return nullptr;
  AtkObject* child = nodeOf(object)->bridge->ObjectOf(node->children[static_cast<size_t>(index)]);
  // ref_child gives the caller a reference of its own to release, so one is added here. A child id
  // for which the bridge has no object gives null.
  return child != nullptr ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}

gint nodeGetIndexInParent(AtkObject* object) {
  TarnwickNode* node = nodeOf(object);
  if (node == nullptr || node->bridge == nullptr) return -1;
  return node->bridge->IndexInParent(node->id);
}

AtkRole nodeGetRole(AtkObject* object) {
  const SemanticsNode* node = liveNode(object);
  return node != nullptr ? RoleOf(*node) : ATK_ROLE_INVALID;
}

AtkStateSet* nodeRefStateSet(AtkObject* object) {
  AtkStateSet* states = atk_state_set_new();
  const SemanticsNode* node = liveNode(object);
  // A client may hold the object long after its node went away. DEFUNCT, with no other state
  // beside it, tells the client to drop it.
  if (node == nullptr) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  for (AtkStateType state : StatesOf(*node)) atk_state_set_add_state(states, state);
  return states;
}

AtkAttributeSet* nodeGetAttributes(AtkObject* object) {
  const SemanticsNode* node = liveNode(object);
  AtkAttributeSet* attributes = nullptr;
  // Only headings carry an attribute. A header flag without a level is announced as level 1;
  // headingLevel 3 gives "3".
  if (node != nullptr && (node->headingLevel > 0 || node->flags.header)) {
    // The record and both strings come from GLib's allocator because the caller releases the whole
    // set with g_free.
    auto* level = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    level->name = g_strdup("level");
    level->value = g_strdup_printf("%d", node->headingLevel > 0 ? node->headingLevel : 1);
    attributes = g_slist_prepend(attributes, level);
  }
  return attributes;
}

// ---- AtkComponent of a node ----

void nodeGetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  *x = *y = *width = *height = 0;
  TarnwickNode* node = nodeOf(component);
  // The outputs are already zero here, so a node that is gone reports an empty rectangle at the
  // origin.
  if (node == nullptr || node->bridge == nullptr || node->bridge->Node(node->id) == nullptr) return;
  Rect rect = coords == ATK_XY_SCREEN ? node->bridge->ScreenRect(node->id) : node->bridge->ViewRect(node->id);
  // Both rectangles are in view coordinates, so subtracting the parent's corner makes the node
  // relative to it: left 120 in a parent at left 100 gives x 20. A node without a parent node
  // keeps its view rectangle.
  if (coords == ATK_XY_PARENT) {
    if (const SemanticsNode* parent = node->bridge->ParentNode(node->id)) {
      const Rect outer = node->bridge->ViewRect(parent->id);
      rect = Rect{rect.left - outer.left, rect.top - outer.top, rect.right - outer.left, rect.bottom - outer.top};
    }
  }
  *x = static_cast<gint>(rect.left);
  *y = static_cast<gint>(rect.top);
  *width = static_cast<gint>(rect.right - rect.left);
  *height = static_cast<gint>(rect.bottom - rect.top);
}

gboolean nodeGrabFocus(AtkComponent* component) {
  const SemanticsNode* node = liveNode(component);
  // Offered only if the framework listed the action for this node. TRUE means that the request was
  // handed to the bridge, not that the focus has moved.
  if (node == nullptr || !node->Has(kFlutterSemanticsActionFocus)) return FALSE;
  nodeOf(component)->bridge->Act(node->id, kFlutterSemanticsActionFocus);
  return TRUE;
}

// The wanted scroll position is ignored, since the show-on-screen action is sent without an
// argument.
gboolean nodeScrollTo(AtkComponent* component, AtkScrollType) {
  const SemanticsNode* node = liveNode(component);
  if (node == nullptr || !node->Has(kFlutterSemanticsActionShowOnScreen)) return FALSE;
  nodeOf(component)->bridge->Act(node->id, kFlutterSemanticsActionShowOnScreen);
  return TRUE;
}

void componentInit(gpointer interface, gpointer) {
  auto* iface = static_cast<AtkComponentIface*>(interface);
  // ATK's default position and size queries go through get_extents, so those slots need no
  // function here.
  iface->get_extents = nodeGetExtents;
  iface->grab_focus = nodeGrabFocus;
  iface->scroll_to = nodeScrollTo;
}

// ---- AtkAction ----

gint actionGetN(AtkAction* action) {
  // The list is built anew for each request. Count, name and execution must all go through
  // ActionsOf, or an index would mean different actions to each of them.
  const SemanticsNode* node = liveNode(action);
  return node != nullptr ? static_cast<gint>(ActionsOf(*node, *nodeOf(action)->bridge).size()) : 0;
}

const gchar* actionGetName(AtkAction* action, gint index) {
  const SemanticsNode* node = liveNode(action);
  if (node == nullptr || index < 0) return nullptr;
  const std::vector<NodeAction> actions = ActionsOf(*node, *nodeOf(action)->bridge);
  // The vector dies on return but the name does not: it is a literal from the table or the label
  // of a custom action held by the bridge.
  return static_cast<size_t>(index) < actions.size() ? actions[static_cast<size_t>(index)].name : nullptr;
}

gboolean actionDo(AtkAction* action, gint index) {
  const SemanticsNode* node = liveNode(action);
  if (node == nullptr || index < 0) return FALSE;
  Bridge& bridge = *nodeOf(action)->bridge;
  const std::vector<NodeAction> actions = ActionsOf(*node, bridge);
  if (static_cast<size_t>(index) >= actions.size()) return FALSE;
  const NodeAction& chosen = actions[static_cast<size_t>(index)];
  // All custom actions share one Flutter action, and the encoded id says which is meant. An entry
  // with a negative customID goes out without an argument.
  bridge.Act(node->id, chosen.action,
             chosen.customID >= 0 ? encoded(plugin::Value(chosen.customID)) : std::vector<uint8_t>{});
  return TRUE;
}

void actionInit(gpointer interface, gpointer) {
  auto* iface = static_cast<AtkActionIface*>(interface);
  iface->get_n_actions = actionGetN;
  iface->get_name = actionGetName;
  iface->do_action = actionDo;
}

// ---- AtkText ----

gchar* textGetText(AtkText* text, gint start, gint end) {
  const SemanticsNode* node = liveNode(text);
  // The caller frees the result in both cases, hence a copy of the empty string and not the
  // literal.
  return node != nullptr ? substring(TextOf(*node), start, end) : g_strdup("");
}

gint textGetCharacterCount(AtkText* text) {
  const SemanticsNode* node = liveNode(text);
  return node != nullptr ? static_cast<gint>(charCount(TextOf(*node))) : 0;
}

gint textGetCaretOffset(AtkText* text) {
  const SemanticsNode* node = liveNode(text);
  // The extent is the end of a selection that moves, so it serves as the caret; base is the end
  // that stays put.
  return node != nullptr ? node->selectionExtent : -1;
}

gunichar textGetCharacterAtOffset(AtkText* text, gint offset) {
  const SemanticsNode* node = liveNode(text);
  if (node == nullptr) return 0;
  // At the end of the text the substring is empty and its first character is the NUL, so the
  // answer is 0: for "abc" and offset 3 the range 3 to 4 shrinks to 3 to 3.
  gchar* one = substring(TextOf(*node), offset, offset + 1);
  const gunichar c = g_utf8_get_char(one);
  g_free(one);
  return c;
}

gchar* textGetStringAtOffset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  const SemanticsNode* node = liveNode(text);
  if (node == nullptr) {
    *start = *end = 0;
    return g_strdup("");
  }
  glong from = 0;
  glong to = 0;
  segmentAt(TextOf(*node), offset, granularity, from, to);
  *start = static_cast<gint>(from);
  *end = static_cast<gint>(to);
  return substring(TextOf(*node), from, to);
}

// Older clients still ask through the boundary form.
gchar* textGetTextAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  return textGetStringAtOffset(text, offset, granularityOf(boundary), start, end);
}

gint textGetNSelections(AtkText* text) {
  const SemanticsNode* node = liveNode(text);
  // There is at most one selection. A negative base means none, and equal ends are a mere caret.
  return node != nullptr && node->selectionBase >= 0 && node->selectionBase != node->selectionExtent ? 1 : 0;
}

gchar* textGetSelection(AtkText* text, gint index, gint* start, gint* end) {
  const SemanticsNode* node = liveNode(text);
  // The count is checked here as well, so a caret without a range gives null and the range 0 to 0.
  if (node == nullptr || index != 0 || textGetNSelections(text) == 0) {
    *start = *end = 0;
    return nullptr;
  }
  *start = std::min(node->selectionBase, node->selectionExtent);
  *end = std::max(node->selectionBase, node->selectionExtent);
  // Start and end were put in order above, because a selection made backwards has its base after
  // its extent: base 7 and extent 3 are reported as 3 to 7.
  return substring(TextOf(*node), *start, *end);
}

// Common path of the caret and selection setters. Flutter's set-selection action takes a map with
// the keys "base" and "extent", so the names must stay as they are. Returns FALSE when the node is
// gone or does not offer the action.
gboolean selectRange(AtkText* text, gint base, gint extent) {
  const SemanticsNode* node = liveNode(text);
  if (node == nullptr || !node->Has(kFlutterSemanticsActionSetSelection)) return FALSE;
  plugin::ValueMap selection{{plugin::Value("base"), plugin::Value(int32_t{base})},
                             {plugin::Value("extent"), plugin::Value(int32_t{extent})}};
  nodeOf(text)->bridge->Act(node->id, kFlutterSemanticsActionSetSelection, encoded(plugin::Value(selection)));
  return TRUE;
}

gboolean textSetCaretOffset(AtkText* text, gint offset) {
  // A caret is a selection whose two ends coincide.
  return selectRange(text, offset, offset);
}

gboolean textSetSelection(AtkText* text, gint index, gint start, gint end) {
  // Index 0 is the only one that textGetNSelections can ever announce, so others are refused.
  return index == 0 && selectRange(text, start, end);
}

gboolean textAddSelection(AtkText* text, gint start, gint end) {
  // With room for a single selection, adding one sends the same request as setting selection 0.
  return selectRange(text, start, end);
}

void textInit(gpointer interface, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(interface);
  iface->get_text = textGetText;
  iface->get_character_count = textGetCharacterCount;
  iface->get_caret_offset = textGetCaretOffset;
  iface->get_character_at_offset = textGetCharacterAtOffset;
  iface->get_string_at_offset = textGetStringAtOffset;
  iface->get_text_at_offset = textGetTextAtOffset;
  iface->get_n_selections = textGetNSelections;
  iface->get_selection = textGetSelection;
  iface->set_caret_offset = textSetCaretOffset;
  iface->set_selection = textSetSelection;
  iface->add_selection = textAddSelection;
}

// ---- AtkEditableText: every edit goes to the engine as the whole new text ----

void setText(AtkEditableText* text, const std::string& contents) {
  // Last step of each edit. The argument is the bare string, not a map, and a node that does not
  // offer set-text ignores the edit.
  const SemanticsNode* node = liveNode(text);
  if (node == nullptr || !node->Has(kFlutterSemanticsActionSetText)) return;
  nodeOf(text)->bridge->Act(node->id, kFlutterSemanticsActionSetText, encoded(plugin::Value(contents)));
}

void editableSetTextContents(AtkEditableText* text, const gchar* contents) {
  // A null pointer is taken as empty contents and clears the field.
  setText(text, contents != nullptr ? contents : "");
}

void editableInsertText(AtkEditableText* text, const gchar* inserted, gint length, gint* position) {
  const SemanticsNode* node = liveNode(text);
  if (node == nullptr || inserted == nullptr || position == nullptr) return;
  const std::string& now = TextOf(*node);
  // length is in bytes; -1 means up to the NUL.
  const size_t bytes = length < 0 ? std::strlen(inserted) : strnlen(inserted, static_cast<size_t>(length));
  // A byte length can cut a character in two: length 1 of "é", which has 2 bytes, is not valid
  // UTF-8. Such an insertion is dropped whole and the position stays as it was.
  if (!g_utf8_validate(inserted, static_cast<gssize>(bytes), nullptr)) return;
  const glong at = std::clamp<glong>(*position, 0, charCount(now));
  // Turns the character position into a byte position for substr. In "añb", position 2 is byte 3,
  // so the insertion lands between ñ and b; inserting "xy" there moves the position to 4.
  const size_t split = static_cast<size_t>(g_utf8_offset_to_pointer(now.c_str(), at) - now.c_str());
  // The new text is complete before setText hands it on, so nothing reads the old string after the
  // bridge has been called.
  setText(text, now.substr(0, split) + std::string(inserted, bytes) + now.substr(split));
  *position = static_cast<gint>(at + g_utf8_strlen(inserted, static_cast<gssize>(bytes)));
}

void editableDeleteText(AtkEditableText* text, gint start, gint end) {
  const SemanticsNode* node = liveNode(text);
  if (node == nullptr) return;
  const std::string& now = TextOf(*node);
  const glong count = charCount(now);
  // The end is settled first, with a negative one meaning the end of the text, and the start is
  // then held between 0 and it. A reversed range thus becomes empty: 4 to 2 turns into 2 to 2 and
  // removes nothing.
  if (end < 0 || end > count) end = static_cast<gint>(count);
  start = std::clamp<gint>(start, 0, end);
  // Character offsets become byte offsets, as for insertion. Deleting 1 to 3 from "hello" joins
  // "h" and "lo".
  const size_t from = static_cast<size_t>(g_utf8_offset_to_pointer(now.c_str(), start) - now.c_str());
  const size_t to = static_cast<size_t>(g_utf8_offset_to_pointer(now.c_str(), end) - now.c_str());
  setText(text, now.substr(0, from) + now.substr(to));
}

void editableInit(gpointer interface, gpointer) {
  auto* iface = static_cast<AtkEditableTextIface*>(interface);
  iface->set_text_contents = editableSetTextContents;
  iface->insert_text = editableInsertText;
  iface->delete_text = editableDeleteText;
}

// ---- AtkValue: Flutter gives texts; a slider's value is read as a percentage ----

constexpr double kSliderMinimum = 0;
// Each slider reports this same range, whatever its own limits in the app are, so current values
// and targets are on this scale as well.
constexpr double kSliderMaximum = 100;

// A value text that yields no number reads as the minimum.
double currentValue(const SemanticsNode& node) {
  return NumericValue(node.value).value_or(kSliderMinimum);
}

// The step is the distance between the present value and the one Flutter announces for an
// increase: 40 now and 45 next give 5. If either is not a number, or both are equal, as may happen
// at the upper end, the step is 1 and not 0.
double increment(const SemanticsNode& node) {
  const std::optional<double> now = NumericValue(node.value);
  const std::optional<double> up = NumericValue(node.increasedValue);
  if (now && up && *up != *now) return std::abs(*up - *now);
  return 1;
}

void valueGetValueAndText(AtkValue* value, gdouble* current, gchar** text) {
  const SemanticsNode* node = liveNode(value);
  if (current != nullptr) *current = node != nullptr ? currentValue(*node) : 0;
  // atk-bridge 2.46 asks for the text and never frees it: none is given (the name and value tell it all).
  if (text != nullptr) *text = nullptr;
}

AtkRange* valueGetRange(AtkValue*) {
  // The caller owns the new range and frees it.
  return atk_range_new(kSliderMinimum, kSliderMaximum, nullptr);
}

gdouble valueGetIncrement(AtkValue* value) {
  const SemanticsNode* node = liveNode(value);
  return node != nullptr ? increment(*node) : 1;
}

void valueSetValue(AtkValue* value, gdouble target) {
  const SemanticsNode* node = liveNode(value);
  // The bridge gets the target itself and not a ready-made action, because a slider node offers
  // steps up and down, not a jump to a value.
  if (node != nullptr) nodeOf(value)->bridge->SetValue(node->id, target);
}

// The older GValue form, which atk-bridge still uses for some requests.
void valueGetCurrent(AtkValue* value, GValue* out) {
  const SemanticsNode* node = liveNode(value);
  // g_value_init demands a GValue that holds no type yet, so each of these getters may initialise
  // its output only once.
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, node != nullptr ? currentValue(*node) : 0);
}
void valueGetMinimum(AtkValue*, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, kSliderMinimum);
}
void valueGetMaximum(AtkValue*, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, kSliderMaximum);
}
void valueGetMinimumIncrement(AtkValue* value, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, valueGetIncrement(value));
}
gboolean valueSetCurrent(AtkValue* value, const GValue* in) {
  // Integers and other types are refused, not converted.
  if (!G_VALUE_HOLDS_DOUBLE(in)) return FALSE;
  valueSetValue(value, g_value_get_double(in));
  return TRUE;
}

void valueInit(gpointer interface, gpointer) {
  auto* iface = static_cast<AtkValueIface*>(interface);
  // The first four slots are ATK's newer value interface, the rest the older one. Both end in the
  // same helpers, so a client sees the same numbers either way.
  iface->get_value_and_text = valueGetValueAndText;
  iface->get_range = valueGetRange;
  iface->get_increment = valueGetIncrement;
  iface->set_value = valueSetValue;
  iface->get_current_value = valueGetCurrent;
  iface->get_minimum_value = valueGetMinimum;
  iface->get_maximum_value = valueGetMaximum;
  iface->get_minimum_increment = valueGetMinimumIncrement;
  iface->set_current_value = valueSetCurrent;
}

// ---- the node types ----

void nodeClassInit(gpointer klass, gpointer) {
  // Set on the abstract base only. GObject copies the parent's class struct into each derived
  // class, so the types made by nodeType inherit these slots without an initialiser of their own.
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_name = nodeGetName;
  object->get_description = nodeGetDescription;
  object->get_parent = nodeGetParent;
  object->get_n_children = nodeGetNChildren;
  object->ref_child = nodeRefChild;
  object->get_index_in_parent = nodeGetIndexInParent;
  object->get_role = nodeGetRole;
  object->ref_state_set = nodeRefStateSet;
  object->get_attributes = nodeGetAttributes;
}

GType nodeBaseType() {
  // A type name can be registered once per process; the function-local static sees to that.
  static const GType type = [] {
    const GTypeInfo info{sizeof(TarnwickNodeClass), nullptr, nullptr, nodeClassInit, nullptr, nullptr,
                         sizeof(TarnwickNode),      0,       nullptr, nullptr};
    // Abstract, so that objects can be made only from a type that nodeType has chosen. Extents,
    // focus and scrolling apply to all nodes, hence the component interface sits here.
    const GType made = g_type_register_static(ATK_TYPE_OBJECT, "TarnwickNode", &info, G_TYPE_FLAG_ABSTRACT);
    const GInterfaceInfo component{componentInit, nullptr, nullptr};
    g_type_add_interface_static(made, ATK_TYPE_COMPONENT, &component);
    return made;
  }();
  return type;
}

// Gives the concrete type for one combination of interface bits, registered on first use. GObject
// attaches interfaces to types, not to single objects, so four optional interfaces need up to 16
// types. Each combination gets a distinct name; bits worth 5 give "TarnwickNode5".
GType nodeType(unsigned interfaces) {
  static std::array<GType, 16> types{};
  // A reference into the table, so the assignment below also stores the type for next time. 0 is
  // never a registered type and marks an empty slot.
  GType& type = types.at(interfaces & 15U);
  if (type != 0) return type;
  const GTypeInfo info{sizeof(TarnwickNodeClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                       sizeof(TarnwickNode),      0,       nullptr, nullptr};
  const std::string name = "TarnwickNode" + std::to_string(interfaces & 15U);
  type = g_type_register_static(nodeBaseType(), name.c_str(), &info, GTypeFlags{});
  // Interfaces have to be added before the class is first initialised, so this happens right after
  // registration and before any object exists.
  const auto add = [&](unsigned bit, GType iface, GInterfaceInitFunc init) {
    if ((interfaces & bit) == 0) return;
    const GInterfaceInfo implementation{init, nullptr, nullptr};
    g_type_add_interface_static(type, iface, &implementation);
  };
  add(InterfaceAction, ATK_TYPE_ACTION, actionInit);
  add(InterfaceText, ATK_TYPE_TEXT, textInit);
  add(InterfaceEditableText, ATK_TYPE_EDITABLE_TEXT, editableInit);
  add(InterfaceValue, ATK_TYPE_VALUE, valueInit);
  return type;
}

// ---- the root ----

Bridge* rootBridge(gpointer object) {
  // No type check is needed: the callers are slots installed in this class alone.
  return reinterpret_cast<TarnwickRoot*>(object)->bridge;
}

const gchar* rootGetName(AtkObject* object) {
  Bridge* bridge = rootBridge(object);
  return bridge != nullptr ? bridge->ApplicationName().c_str() : "";
}
gint rootGetNChildren(AtkObject* object) {
  return rootBridge(object) != nullptr ? 1 : 0;
}
AtkObject* rootRefChild(AtkObject* object, gint index) {
  Bridge* bridge = rootBridge(object);
  if (bridge == nullptr || index != 0) return nullptr;
  // The frame is the root's only child, and ref_child again passes a new reference to the caller.
  return static_cast<AtkObject*>(g_object_ref(bridge->Frame()));
}
AtkRole rootGetRole(AtkObject*) {
  return ATK_ROLE_APPLICATION;
}

void rootClassInit(gpointer klass, gpointer) {
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_name = rootGetName;
  object->get_n_children = rootGetNChildren;
  object->ref_child = rootRefChild;
  object->get_role = rootGetRole;
}

GType rootType() {
  static const GType type = [] {
    const GTypeInfo info{sizeof(TarnwickRootClass), nullptr, nullptr, rootClassInit, nullptr, nullptr,
                         sizeof(TarnwickRoot),      0,       nullptr, nullptr};
    return g_type_register_static(ATK_TYPE_OBJECT, "TarnwickApplication", &info, GTypeFlags{});
  }();
  return type;
}

// ---- the frame ----

Bridge* frameBridge(gpointer object) {
  return reinterpret_cast<TarnwickFrame*>(object)->bridge;
}

const gchar* frameGetName(AtkObject* object) {
  Bridge* bridge = frameBridge(object);
  return bridge != nullptr ? bridge->WindowTitle().c_str() : "";
}
AtkObject* frameGetParent(AtkObject* object) {
  Bridge* bridge = frameBridge(object);
  return bridge != nullptr ? bridge->Root() : nullptr;
}
gint frameGetNChildren(AtkObject* object) {
  Bridge* bridge = frameBridge(object);
  return bridge != nullptr ? bridge->FrameChildCount() : 0;
}
AtkObject* frameRefChild(AtkObject* object, gint index) {
  Bridge* bridge = frameBridge(object);
  // The range check is left to the bridge; a null from it means no such child.
  AtkObject* child = bridge != nullptr ? bridge->FrameChild(index) : nullptr;
  return child != nullptr ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}
gint frameGetIndexInParent(AtkObject*) {
  // Matches rootGetNChildren and rootRefChild, where the frame is child 0 and has no siblings.
  return 0;
}
AtkRole frameGetRole(AtkObject*) {
  return ATK_ROLE_FRAME;
}
AtkStateSet* frameRefStateSet(AtkObject* object) {
  AtkStateSet* states = atk_state_set_new();
  Bridge* bridge = frameBridge(object);
  if (bridge == nullptr) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  for (AtkStateType state :
       {ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_RESIZABLE}) {
    atk_state_set_add_state(states, state);
  }
  // The other states are constant while the bridge is attached; only ACTIVE follows the window's
  // focus at the time of the request.
  if (bridge->WindowFocused()) atk_state_set_add_state(states, ATK_STATE_ACTIVE);
  return states;
}

// Position is filled in for screen coordinates alone, since relative to the window the frame
// starts at its own origin. A frame from left 50 to right 850 has width 800 in each system, with x
// 50 on the screen and 0 otherwise.
void frameGetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  *x = *y = *width = *height = 0;
  Bridge* bridge = frameBridge(component);
  if (bridge == nullptr) return;
  const Rect frame = bridge->WindowFrame();
  if (coords == ATK_XY_SCREEN) {
    *x = static_cast<gint>(frame.left);
    *y = static_cast<gint>(frame.top);
  }
  *width = static_cast<gint>(frame.right - frame.left);
  *height = static_cast<gint>(frame.bottom - frame.top);
}

void frameComponentInit(gpointer interface, gpointer) {
  auto* iface = static_cast<AtkComponentIface*>(interface);
  iface->get_extents = frameGetExtents;
}

void frameClassInit(gpointer klass, gpointer) {
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_name = frameGetName;
  object->get_parent = frameGetParent;
  object->get_n_children = frameGetNChildren;
  object->ref_child = frameRefChild;
  object->get_index_in_parent = frameGetIndexInParent;
  object->get_role = frameGetRole;
  object->ref_state_set = frameRefStateSet;
}

GType frameType() {
  static const GType type = [] {
    const GTypeInfo info{sizeof(TarnwickFrameClass), nullptr, nullptr, frameClassInit, nullptr, nullptr,
                         sizeof(TarnwickFrame),      0,       nullptr, nullptr};
    const GType made = g_type_register_static(ATK_TYPE_OBJECT, "TarnwickFrame", &info, GTypeFlags{});
    const GInterfaceInfo component{frameComponentInit, nullptr, nullptr};
    g_type_add_interface_static(made, ATK_TYPE_COMPONENT, &component);
    // AtkWindow carries only signals (activate, deactivate); clients learn of focus through them.
    const GInterfaceInfo window{nullptr, nullptr, nullptr};
    g_type_add_interface_static(made, ATK_TYPE_WINDOW, &window);
    return made;
  }();
  return type;
}

// ---- the notifications of announcements ----

struct TarnwickNotification {
  AtkObject parent;
  Bridge* bridge;
};
struct TarnwickNotificationClass {
  AtkObjectClass parent;
};

GType notificationType();

Bridge* notificationBridge(gpointer object) {
  return reinterpret_cast<TarnwickNotification*>(object)->bridge;
}
AtkObject* notificationGetParent(AtkObject* object) {
  Bridge* bridge = notificationBridge(object);
  return bridge != nullptr ? bridge->Frame() : nullptr;
}
gint notificationGetIndexInParent(AtkObject* object) {
  Bridge* bridge = notificationBridge(object);
  // Must agree with the order in which FrameChild lists the children, as the notification names
  // the frame as its parent.
  return bridge != nullptr ? bridge->FrameIndexOf(object) : -1;
}
AtkStateSet* notificationRefStateSet(AtkObject* object) {
  AtkStateSet* states = atk_state_set_new();
  if (notificationBridge(object) == nullptr) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
  } else {
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
  }
  return states;
}

void notificationClassInit(gpointer klass, gpointer) {
  // Name and role need no slots here: NewNotificationObject stores them in the AtkObject, so the
  // text can still be read after Defunct.
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_parent = notificationGetParent;
  object->get_index_in_parent = notificationGetIndexInParent;
  object->ref_state_set = notificationRefStateSet;
}

GType notificationType() {
  static const GType type = [] {
    const GTypeInfo info{sizeof(TarnwickNotificationClass),
                         nullptr,
                         nullptr,
                         notificationClassInit,
                         nullptr,
                         nullptr,
                         sizeof(TarnwickNotification),
                         0,
                         nullptr,
                         nullptr};
    return g_type_register_static(ATK_TYPE_OBJECT, "TarnwickNotification", &info, GTypeFlags{});
  }();
  return type;
}

// ---- the toolkit ----

Bridge* toolkitBridge = nullptr;

// AtkUtil's functions take no object or user data, so the bridge has to be reached through a
// global. Before InstallToolkit, or after it was given null, there is no root.
AtkObject* utilGetRoot() {
  return toolkitBridge != nullptr ? toolkitBridge->Root() : nullptr;
}
const gchar* utilGetToolkitName() {
  return "tarnwick";
}
const gchar* utilGetToolkitVersion() {
  return TARNWICK_VERSION;
}

}  // namespace

unsigned InterfacesOf(const SemanticsNode& node) {
  unsigned interfaces = 0;
  // Either a listed standard action or a custom one is enough.
  if ((node.actions & kClientActionBits) != 0 || !node.customActions.empty()) interfaces |= InterfaceAction;
  // Buttons and the like expose their label as the name only; the text interface is for fields and
  // plain labels. A read-only field can be read and selected in but gets no editing interface.
  if (node.flags.textField || RoleOf(node) == ATK_ROLE_LABEL) interfaces |= InterfaceText;
  if (node.flags.textField && !node.flags.readOnly) interfaces |= InterfaceEditableText;
  if (node.flags.slider) interfaces |= InterfaceValue;
  return interfaces;
}

// The first match wins, so the order is part of the result. A node flagged both as toggled and as
// a button becomes a toggle button, and a text field stays an entry whatever other flags it has.
AtkRole RoleOf(const SemanticsNode& node) {
  const SemanticsFlags& f = node.flags;
  if (f.textField) return f.obscured ? ATK_ROLE_PASSWORD_TEXT : ATK_ROLE_ENTRY;
  if (f.slider) return ATK_ROLE_SLIDER;
  if (f.checked != CheckState::None) return f.inMutuallyExclusiveGroup ? ATK_ROLE_RADIO_BUTTON : ATK_ROLE_CHECK_BOX;
  if (f.toggled != Tristate::None) return ATK_ROLE_TOGGLE_BUTTON;
  if (f.button || f.keyboardKey) return ATK_ROLE_PUSH_BUTTON;
  if (f.link) return ATK_ROLE_LINK;
  if (f.image) return ATK_ROLE_IMAGE;
  if (f.header || node.headingLevel > 0) return ATK_ROLE_HEADING;
  if (f.implicitScrolling) return ATK_ROLE_SCROLL_PANE;
  // A label is a leaf with text and nothing to do. A leaf that has a label and a tap action but no
  // button flag falls through to a panel.
  if (!node.label.empty() && node.children.empty() && (node.actions & kClientActionBits) == 0) return ATK_ROLE_LABEL;
  return ATK_ROLE_PANEL;
}

// None in these flags means that the property does not apply, False that it applies but is off. So
// expanded None adds nothing, False adds EXPANDABLE and COLLAPSED, and True adds EXPANDABLE and
// EXPANDED.
std::vector<AtkStateType> StatesOf(const SemanticsNode& node) {
  const SemanticsFlags& f = node.flags;
  std::vector<AtkStateType> states{ATK_STATE_VISIBLE};
  // A hidden node is still VISIBLE in ATK's sense, only not on screen at the moment.
  if (!f.hidden) states.push_back(ATK_STATE_SHOWING);
  // A node that says nothing about being enabled counts as enabled.
  if (f.enabled != Tristate::False) {
    states.push_back(ATK_STATE_ENABLED);
    states.push_back(ATK_STATE_SENSITIVE);
  }
  if (f.focused != Tristate::None) states.push_back(ATK_STATE_FOCUSABLE);
  if (f.focused == Tristate::True) states.push_back(ATK_STATE_FOCUSED);
  if (f.checked != CheckState::None || f.toggled != Tristate::None) states.push_back(ATK_STATE_CHECKABLE);
  if (f.checked == CheckState::True || f.toggled == Tristate::True) states.push_back(ATK_STATE_CHECKED);
  // A mixed check box is CHECKABLE and INDETERMINATE but not CHECKED.
  if (f.checked == CheckState::Mixed) states.push_back(ATK_STATE_INDETERMINATE);
  // A toggle that is on carries both CHECKED and PRESSED, so clients that look for either one
  // notice it.
  if (f.toggled == Tristate::True) states.push_back(ATK_STATE_PRESSED);
  if (f.selected != Tristate::None) states.push_back(ATK_STATE_SELECTABLE);
  if (f.selected == Tristate::True) states.push_back(ATK_STATE_SELECTED);
  if (f.expanded != Tristate::None) states.push_back(ATK_STATE_EXPANDABLE);
  if (f.expanded == Tristate::True) states.push_back(ATK_STATE_EXPANDED);
  if (f.expanded == Tristate::False) states.push_back(ATK_STATE_COLLAPSED);
  if (f.required == Tristate::True) states.push_back(ATK_STATE_REQUIRED);
  if (f.readOnly) states.push_back(ATK_STATE_READ_ONLY);
  if (f.textField) {
    // The same condition under which InterfacesOf grants the editing interface; the two should
    // change together.
    if (!f.readOnly) states.push_back(ATK_STATE_EDITABLE);
    states.push_back(f.multiline ? ATK_STATE_MULTI_LINE : ATK_STATE_SINGLE_LINE);
  }
  if (!node.tooltip.empty()) states.push_back(ATK_STATE_HAS_TOOLTIP);
  return states;
}

const std::string& TextOf(const SemanticsNode& node) {
  // What a field contains is its value, while its label is the name that nodeGetName returns.
  if (node.flags.textField) return node.value;
  return node.label.empty() ? emptyText : node.label;
}

// Standard actions come first in table order, then custom ones in the node's order. A client's
// action index is a position in this list.
std::vector<NodeAction> ActionsOf(const SemanticsNode& node, const Bridge& bridge) {
  std::vector<NodeAction> actions;
  for (const NodeAction& known : kClientActions) {
    if (node.Has(known.action)) actions.push_back(known);
  }
  for (int32_t id : node.customActions) {
    const CustomAction* custom = bridge.Custom(id);
    // An id unknown to the bridge is left out, so the indexes have no gaps.
    if (custom == nullptr) continue;
    actions.push_back(NodeAction{custom->label.c_str(), kFlutterSemanticsActionCustomAction, id});
  }
  return actions;
}

void InstallToolkit(Bridge* bridge) {
  // Only the pointer is stored. The root is asked from the bridge at each request, not here.
  toolkitBridge = bridge;
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = utilGetRoot;
  util->get_toolkit_name = utilGetToolkitName;
  util->get_toolkit_version = utilGetToolkitVersion;
  g_type_class_unref(util);
}

AtkObject* NewRootObject(Bridge& bridge) {
  auto* root = static_cast<TarnwickRoot*>(g_object_new(rootType(), nullptr));
  // Set before atk_object_initialize, so the object is usable as soon as ATK code sees it. The
  // caller owns the reference that is returned.
  root->bridge = &bridge;
  atk_object_initialize(ATK_OBJECT(root), nullptr);
  return ATK_OBJECT(root);
}

AtkObject* NewFrameObject(Bridge& bridge) {
  auto* frame = static_cast<TarnwickFrame*>(g_object_new(frameType(), nullptr));
  frame->bridge = &bridge;
  atk_object_initialize(ATK_OBJECT(frame), nullptr);
  return ATK_OBJECT(frame);
}

AtkObject* NewNodeObject(Bridge& bridge, int32_t id, unsigned interfaces) {
  // The bits pick the type here and cannot be changed later; a node that gains or loses an
  // interface needs a new object.
  auto* node = static_cast<TarnwickNode*>(g_object_new(nodeType(interfaces), nullptr));
  node->bridge = &bridge;
  node->id = id;
  node->interfaces = interfaces;
  atk_object_initialize(ATK_OBJECT(node), nullptr);
  return ATK_OBJECT(node);
}

AtkObject* NewNotificationObject(Bridge& bridge, const std::string& text) {
  auto* notification = static_cast<TarnwickNotification*>(g_object_new(notificationType(), nullptr));
  notification->bridge = &bridge;
  AtkObject* object = ATK_OBJECT(notification);
  atk_object_initialize(object, nullptr);
  atk_object_set_role(object, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(object, text.c_str());
  return object;
}

unsigned InterfacesOfObject(AtkObject* object) {
  TarnwickNode* node = nodeOf(object);
  // 0 stands both for a node without optional interfaces and for an object that is not a node. The
  // bits survive Defunct.
  return node != nullptr ? node->interfaces : 0;
}

// Clients can keep references after the bridge has let go, so the object itself lives on and only
// its way back is cut. The bridge pointer is raw, so this must run for an object before its Bridge
// is destroyed. No reference is released here. The type is tested because each kind has its own
// record; an object of another type is left untouched.
void Defunct(AtkObject* object) {
  if (TarnwickNode* node = nodeOf(object)) {
    node->bridge = nullptr;
  } else if (G_TYPE_CHECK_INSTANCE_TYPE(object, frameType())) {
    reinterpret_cast<TarnwickFrame*>(object)->bridge = nullptr;
  } else if (G_TYPE_CHECK_INSTANCE_TYPE(object, notificationType())) {
    reinterpret_cast<TarnwickNotification*>(object)->bridge = nullptr;
  } else if (G_TYPE_CHECK_INSTANCE_TYPE(object, rootType())) {
    reinterpret_cast<TarnwickRoot*>(object)->bridge = nullptr;
  }
}

}  // namespace tarnwick::accessibility

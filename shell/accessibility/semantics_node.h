// The shell's own copy of the engine's semantics records: what one node of the
// semantics tree says about a widget (its flags, actions, texts, place), read
// from the records the engine fills and keeps only for the callback.
//
// An older engine fills shorter records: every member is read only when it
// lies within the record's own struct_size, and the flags come from the older
// bit set when FlutterSemanticsFlags is not there.
//
// Thread rule: plain values; the reader runs wherever the callback runs (the main thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/embedder/engine_api.h"

namespace tarnwick::accessibility {

enum class Tristate { None, True, False };
enum class CheckState { None, True, False, Mixed };

struct SemanticsFlags {
  CheckState checked = CheckState::None;
  Tristate selected = Tristate::None;
  Tristate enabled = Tristate::None;
  Tristate toggled = Tristate::None;
  Tristate expanded = Tristate::None;
  Tristate required = Tristate::None;
  // None: not focusable.
  Tristate focused = Tristate::None;
  bool button = false;
  bool textField = false;
  bool inMutuallyExclusiveGroup = false;
  bool header = false;
  bool obscured = false;
  bool scopesRoute = false;
  bool namesRoute = false;
  bool hidden = false;
  bool image = false;
  bool liveRegion = false;
  bool implicitScrolling = false;
  bool multiline = false;
  bool readOnly = false;
  bool link = false;
  bool slider = false;
  bool keyboardKey = false;

  friend bool operator==(const SemanticsFlags&, const SemanticsFlags&) = default;
};

struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Row-major 3x3, as the engine gives it: scaleX skewX transX / skewY scaleY transY / pers0 pers1 pers2.
struct Transform {
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  friend bool operator==(const Transform&, const Transform&) = default;
};

struct SemanticsNode {
  int32_t id = 0;
  SemanticsFlags flags;
  uint32_t actions = 0;  // FlutterSemanticsAction bits
  int32_t selectionBase = -1;
  int32_t selectionExtent = -1;
  std::string label;
  std::string hint;
  std::string value;
  std::string increasedValue;
  std::string decreasedValue;
  std::string tooltip;
  FlutterTextDirection textDirection = kFlutterTextDirectionUnknown;
  Rect rect;
  Transform transform;
  std::vector<int32_t> children;  // in traversal order
  std::vector<int32_t> customActions;
  int32_t headingLevel = 0;

  bool Has(FlutterSemanticsAction action) const { return (actions & static_cast<uint32_t>(action)) != 0; }
  friend bool operator==(const SemanticsNode&, const SemanticsNode&) = default;
};

struct CustomAction {
  int32_t id = 0;
  std::string label;
  std::string hint;
  FlutterSemanticsAction overrideAction = static_cast<FlutterSemanticsAction>(0);
};

struct SemanticsUpdate {
  std::vector<SemanticsNode> nodes;
  std::vector<CustomAction> customActions;
  // Records too short to hold a node's identity, texts and children, left out.
  size_t skipped = 0;
};

// The flags of a node from the older bit set.
SemanticsFlags FlagsFromBits(uint32_t bits);

// A node from its record; nothing when the record is too short to say what the node is.
std::optional<SemanticsNode> ReadNode(const FlutterSemanticsNode2& record);

// Every node and custom action of an update; null entries are left out.
SemanticsUpdate ReadUpdate(const FlutterSemanticsUpdate2& update);

}  // namespace tarnwick::accessibility

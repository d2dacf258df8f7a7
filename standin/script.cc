/*
 * Turns the JSON text of a script into a Script value, or into one error text that says where the
 * first mistake is. Load finds and reads the file and hands its text to Parse, which checks the
 * top-level keys and passes each nested part to a parser of its own. The helpers carry a path such
 * as script.steps[2].send in their where argument, and Fail throws it inside a Mistake that only
 * Parse catches. Parsed values are copied out of the JSON document, so the Script does not depend
 * on it. The action name table serves parsing and the reverse lookup alike.
 */
#include "standin/script.h"

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace standin::script {
namespace {

using nlohmann::json;

// A script mistake: its text names where in the script it is.
struct Mistake : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn lets callers end a branch with Fail and need no return value after it. Code after
// a failed check can therefore rely on that check having held.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw Mistake(where + ": " + what);
}

// Compares each key present with the allowed list, so a misspelt optional key is an error rather
// than a silent fallback. It does not notice missing keys; callers test for those themselves. A
// key added to a parser must also be added to its list here, or scripts using it are rejected.
const json& Object(const json& value, const std::string& where, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) Fail(where, "expected an object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    bool known = false;
    for (std::string_view allowed : keys) known = known || key == allowed;
    if (!known) Fail(where, "unknown key \"" + key + "\"");
  }
  // Callers pass parts of the parsed script, which outlives the whole parse.
  return value;  // NOLINT(bugprone-return-const-ref-from-parameter)
}

int64_t Int(const json& object, const char* key, int64_t fallback, const std::string& where) {
  if (!object.contains(key)) return fallback;
  const json& value = object.at(key);
  if (!value.is_number_integer()) Fail(where + "." + key, "expected an integer");
  return value.get<int64_t>();
}

// The range check comes after Int, so the error for -1 says "must not be negative" while the one
// for "1" says that an integer was expected.
int64_t NonNegative(const json& object, const char* key, int64_t fallback, const std::string& where) {
  int64_t value = Int(object, key, fallback, where);
  if (value < 0) Fail(where + "." + key, "must not be negative");
  return value;
}

// Takes only JSON true and false; 0, 1 and "true" are errors, and an absent key gives the
// fallback.
bool Bool(const json& object, const char* key, bool fallback, const std::string& where) {
  if (!object.contains(key)) return fallback;
  const json& value = object.at(key);
  if (!value.is_boolean()) Fail(where + "." + key, "expected true or false");
  return value.get<bool>();
}

// The key must be present. at() would otherwise throw the JSON library's own exception, which the
// catch for Mistake in Parse does not take. OptionalString and Required test for the key first.
std::string String(const json& object, const char* key, const std::string& where) {
  const json& value = object.at(key);
  if (!value.is_string()) Fail(where + "." + key, "expected a string");
  return value.get<std::string>();
}

// Keeps an absent key (nullopt) apart from an empty string. Callers for which the two mean the
// same add value_or("").
std::optional<std::string> OptionalString(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) return std::nullopt;
  return String(object, key, where);
}

// Demands the key, not content: an empty string passes.
std::string Required(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) Fail(where, std::string("needs \"") + key + "\"");
  return String(object, key, where);
}

// Reads two digits per byte, high half first, in either case: "4a" gives 4 << 4 | 10 = 74.
// Separators and a 0x prefix are errors, and an empty string gives no bytes.
Bytes HexBytes(const std::string& hex, const std::string& where) {
  // The loop below reads hex[i + 1] for each even i, so an odd length has to be ruled out first.
  if (hex.size() % 2 != 0) Fail(where, "hex needs an even number of digits");
  auto digit = [&](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    Fail(where, "not a hex digit in \"" + hex + "\"");
  };
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

// The payload of a message: at most one of "hex", "text" and "json"; none is empty.
Bytes Payload(const json& object, const std::string& where) {
  // Counts keys that are present, whatever they hold, so "json": null counts as given and its
  // payload is the four characters null.
  int given = int(object.contains("hex")) + int(object.contains("text")) + int(object.contains("json"));
  if (given > 1) Fail(where, "give only one of \"hex\", \"text\" and \"json\"");
  if (object.contains("hex")) return HexBytes(String(object, "hex", where), where + ".hex");
  std::string text;
  if (object.contains("text")) text = String(object, "text", where);
  // The value is written out anew instead of copied from the script: compact, with object keys
  // sorted. {"b": 1, "a": 2} becomes {"a":2,"b":1}, which matters when a test compares payload
  // bytes.
  if (object.contains("json")) text = object.at("json").dump();
  return Bytes(text.begin(), text.end());
}

uint8_t Channel(const json& value, const std::string& where) {
  if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 255) {
    Fail(where, "a colour component is an integer from 0 to 255");
  }
  return static_cast<uint8_t>(value.get<int64_t>());
}

// Accepts a bare list such as [255, 0, 0], or an object such as {"rgb": [255, 0, 0],
// "clear_current": true}. The pointer starts at the value itself and moves to the inner list for
// the object form, so both forms share the checks below. With the bare list, clear_current keeps
// its default, false.
Frame ParseFrame(const json& value, const std::string& where) {
  Frame frame;
  const json* rgb = &value;
  if (value.is_object()) {
    Object(value, where, {"rgb", "clear_current"});
    if (!value.contains("rgb")) Fail(where, "needs \"rgb\"");
    rgb = &value.at("rgb");
    frame.clear_current = Bool(value, "clear_current", false, where);
  }
  if (!rgb->is_array() || rgb->size() != 3) Fail(where, "expected [r, g, b]");
  frame.r = Channel((*rgb)[0], where);
  frame.g = Channel((*rgb)[1], where);
  frame.b = Channel((*rgb)[2], where);
  return frame;
}

// Serves both the script's "replies" list and the "reply" step, so the two take the same keys.
// "channel" is needed even when "drop" is true.
Reply ParseReply(const json& value, const std::string& where) {
  Object(value, where, {"channel", "hex", "text", "json", "drop"});
  return Reply{Required(value, "channel", where), Payload(value, where), Bool(value, "drop", false, where)};
}

// Declared ahead because ParseStep and ParseSteps call each other: "parallel" and "repeat" steps
// hold step lists of their own.
std::vector<Step> ParseSteps(const json& value, const std::string& where);

// Read in both directions, by SemanticsActionOf and SemanticsActionName. An action without an
// entry cannot be named in a script and is reported as "unknown".
constexpr std::pair<const char*, uint32_t> kActionNames[] = {
    {"tap", kFlutterSemanticsActionTap},
    {"longPress", kFlutterSemanticsActionLongPress},
    {"scrollLeft", kFlutterSemanticsActionScrollLeft},
    {"scrollRight", kFlutterSemanticsActionScrollRight},
    {"scrollUp", kFlutterSemanticsActionScrollUp},
    {"scrollDown", kFlutterSemanticsActionScrollDown},
    {"increase", kFlutterSemanticsActionIncrease},
    {"decrease", kFlutterSemanticsActionDecrease},
    {"showOnScreen", kFlutterSemanticsActionShowOnScreen},
    {"moveCursorForwardByCharacter", kFlutterSemanticsActionMoveCursorForwardByCharacter},
    {"moveCursorBackwardByCharacter", kFlutterSemanticsActionMoveCursorBackwardByCharacter},
    {"setSelection", kFlutterSemanticsActionSetSelection},
    {"copy", kFlutterSemanticsActionCopy},
    {"cut", kFlutterSemanticsActionCut},
    {"paste", kFlutterSemanticsActionPaste},
    {"didGainAccessibilityFocus", kFlutterSemanticsActionDidGainAccessibilityFocus},
    {"didLoseAccessibilityFocus", kFlutterSemanticsActionDidLoseAccessibilityFocus},
    {"customAction", kFlutterSemanticsActionCustomAction},
    {"dismiss", kFlutterSemanticsActionDismiss},
    {"moveCursorForwardByWord", kFlutterSemanticsActionMoveCursorForwardByWord},
    {"moveCursorBackwardByWord", kFlutterSemanticsActionMoveCursorBackwardByWord},
    {"setText", kFlutterSemanticsActionSetText},
    {"focus", kFlutterSemanticsActionFocus},
    {"scrollToOffset", kFlutterSemanticsActionScrollToOffset},
    {"expand", kFlutterSemanticsActionExpand},
    {"collapse", kFlutterSemanticsActionCollapse},
};

// Tests the 64-bit value against both limits before the cast, so 2147483648 is an error instead of
// wrapping to a negative id.
int32_t Int32(const json& value, const std::string& where) {
  if (!value.is_number_integer() || value.get<int64_t>() < INT32_MIN || value.get<int64_t>() > INT32_MAX) {
    Fail(where, "expected a 32-bit integer");
  }
  return static_cast<int32_t>(value.get<int64_t>());
}

// An absent key and an empty list give the same empty result. A caller that has to tell them apart
// must test for the key itself, as the "text_selection" code does.
std::vector<int32_t> Int32List(const json& object, const char* key, const std::string& where) {
  std::vector<int32_t> list;
  if (!object.contains(key)) return list;
  const json& value = object.at(key);
  if (!value.is_array()) Fail(where + "." + key, "expected a list of integers");
  for (const json& item : value) list.push_back(Int32(item, where + "." + key));
  return list;
}

// The key must be present, as at() is called without a test. The count has to match exactly, so
// callers may index the result up to count - 1 unchecked. Whole numbers are accepted and become
// doubles.
std::vector<double> Numbers(const json& object, const char* key, size_t count, const std::string& where) {
  const json& value = object.at(key);
  if (!value.is_array() || value.size() != count)
    Fail(where + "." + key, "expected " + std::to_string(count) + " numbers");
  std::vector<double> numbers;
  for (const json& item : value) {
    if (!item.is_number()) Fail(where + "." + key, "expected numbers");
    numbers.push_back(item.get<double>());
  }
  return numbers;
}

// Flags by the member names of FlutterSemanticsFlags; each also sets its older bits.
void ParseFlags(const json& value, SemanticsNode& node, const std::string& where) {
  // Flags that the script leaves out keep the value the node was created with and add no older
  // bits, so "not given" stays different from an explicit false for the flags with three states.
  if (!value.is_object()) Fail(where, "expected an object of flags");
  FlutterSemanticsFlags& f = node.flags;
  f.struct_size = sizeof(FlutterSemanticsFlags);
  uint32_t& bits = node.flag_bits;
  const auto boolean = [&](const std::string& key, const json& v) {
    if (!v.is_boolean()) Fail(where + "." + key, "expected true or false");
    return v.get<bool>();
  };
  // The older bits need two flags for three states: has says that the state applies, is says that
  // it is on. "is_selected": false sets only the has bit, true sets both, and leaving the key out
  // sets neither.
  const auto tristate = [&](const std::string& key, const json& v, FlutterTristate& member, uint32_t has, uint32_t is) {
    const bool set = boolean(key, v);
    member = set ? kFlutterTristateTrue : kFlutterTristateFalse;
    bits |= has | (set ? is : 0);
  };
  // Ties a flag's name to its struct member and its older bit, so that plain yes-or-no flags need
  // only a table row and no branch in the loop below.
  struct Plain {
    const char* name;
    bool FlutterSemanticsFlags::* member;
    uint32_t bit;
  };
  // A bit of 0 marks a flag that has no counterpart in the older set: only the struct member
  // changes, since or-ing in 0 does nothing.
  static constexpr Plain kPlain[] = {
      {"is_button", &FlutterSemanticsFlags::is_button, kFlutterSemanticsFlagIsButton},
      {"is_text_field", &FlutterSemanticsFlags::is_text_field, kFlutterSemanticsFlagIsTextField},
      {"is_in_mutually_exclusive_group", &FlutterSemanticsFlags::is_in_mutually_exclusive_group,
       kFlutterSemanticsFlagIsInMutuallyExclusiveGroup},
      {"is_header", &FlutterSemanticsFlags::is_header, kFlutterSemanticsFlagIsHeader},
      {"is_obscured", &FlutterSemanticsFlags::is_obscured, kFlutterSemanticsFlagIsObscured},
      {"scopes_route", &FlutterSemanticsFlags::scopes_route, kFlutterSemanticsFlagScopesRoute},
      {"names_route", &FlutterSemanticsFlags::names_route, kFlutterSemanticsFlagNamesRoute},
      {"is_hidden", &FlutterSemanticsFlags::is_hidden, kFlutterSemanticsFlagIsHidden},
      {"is_image", &FlutterSemanticsFlags::is_image, kFlutterSemanticsFlagIsImage},
      {"is_live_region", &FlutterSemanticsFlags::is_live_region, kFlutterSemanticsFlagIsLiveRegion},
      {"has_implicit_scrolling", &FlutterSemanticsFlags::has_implicit_scrolling,
       kFlutterSemanticsFlagHasImplicitScrolling},
      {"is_multiline", &FlutterSemanticsFlags::is_multiline, kFlutterSemanticsFlagIsMultiline},
      {"is_read_only", &FlutterSemanticsFlags::is_read_only, kFlutterSemanticsFlagIsReadOnly},
      {"is_link", &FlutterSemanticsFlags::is_link, kFlutterSemanticsFlagIsLink},
      {"is_slider", &FlutterSemanticsFlags::is_slider, kFlutterSemanticsFlagIsSlider},
      {"is_keyboard_key", &FlutterSemanticsFlags::is_keyboard_key, kFlutterSemanticsFlagIsKeyboardKey},
      {"is_accessibility_focus_blocked", &FlutterSemanticsFlags::is_accessibility_focus_blocked, 0},
  };
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    if (key == "is_checked") {
      // "mixed" is the only string allowed. Any other one goes to the else branch, where boolean
      // rejects it.
      if (v.is_string() && v.get<std::string>() == "mixed") {
        f.is_checked = kFlutterCheckStateMixed;
        // Mixed sets its own bit beside the has bit and leaves the checked bit clear.
        bits |= kFlutterSemanticsFlagHasCheckedState | kFlutterSemanticsFlagIsCheckStateMixed;
      } else {
        const bool set = boolean(key, v);
        f.is_checked = set ? kFlutterCheckStateTrue : kFlutterCheckStateFalse;
        bits |= kFlutterSemanticsFlagHasCheckedState | (set ? kFlutterSemanticsFlagIsChecked : 0);
      }
    } else if (key == "is_selected") {
      tristate(key, v, f.is_selected, kFlutterSemanticsFlagHasSelectedState, kFlutterSemanticsFlagIsSelected);
    } else if (key == "is_enabled") {
      tristate(key, v, f.is_enabled, kFlutterSemanticsFlagHasEnabledState, kFlutterSemanticsFlagIsEnabled);
    } else if (key == "is_toggled") {
      tristate(key, v, f.is_toggled, kFlutterSemanticsFlagHasToggledState, kFlutterSemanticsFlagIsToggled);
    } else if (key == "is_expanded") {
      tristate(key, v, f.is_expanded, kFlutterSemanticsFlagHasExpandedState, kFlutterSemanticsFlagIsExpanded);
    } else if (key == "is_required") {
      tristate(key, v, f.is_required, kFlutterSemanticsFlagHasRequiredState, kFlutterSemanticsFlagIsRequired);
    } else if (key == "is_focused") {
      // The older set has no "has focus state" bit, so the focusable bit takes that part:
      // "is_focused": false describes a node that can take focus but does not have it.
      tristate(key, v, f.is_focused, kFlutterSemanticsFlagIsFocusable, kFlutterSemanticsFlagIsFocused);
    } else {
      // Names not handled above are looked up in the table; one that is not there either is a
      // mistake, so a misspelt flag cannot pass unnoticed.
      const Plain* plain = nullptr;
      for (const Plain& candidate : kPlain) {
        if (key == candidate.name) plain = &candidate;
      }
      if (plain == nullptr) Fail(where, "unknown flag \"" + key + "\"");
      const bool set = boolean(key, v);
      f.*(plain->member) = set;
      // There is no has bit for a plain flag, so in the older bits an explicit false looks the
      // same as a flag that was left out.
      if (set) bits |= plain->bit;
    }
  }
}

// Only "id" is required. Other fields that are absent keep the defaults of SemanticsNode, such as
// an identity transform and a selection of -1, -1. Ids in "children" and "custom_actions" are
// checked as 32-bit integers but not looked up, so a script may name nodes that its update does
// not contain.
SemanticsNode ParseSemanticsNode(const json& value, const std::string& where) {
  Object(value, where,
         {"id", "flags", "actions", "label", "hint", "value", "increased_value", "decreased_value", "tooltip", "rect",
          "transform", "children", "custom_actions", "text_selection", "heading_level"});
  SemanticsNode node;
  // Set here as well as in ParseFlags, because a node without "flags" never gets there and still
  // needs a valid size.
  node.flags.struct_size = sizeof(FlutterSemanticsFlags);
  if (!value.contains("id")) Fail(where, "needs \"id\"");
  node.id = Int32(value.at("id"), where + ".id");
  if (value.contains("flags")) ParseFlags(value.at("flags"), node, where + ".flags");
  if (value.contains("actions")) {
    const json& actions = value.at("actions");
    if (!actions.is_array()) Fail(where + ".actions", "expected a list of action names");
    for (const json& name : actions) {
      // An entry that is not a string is mapped to 0 too, so both kinds of bad entry share one
      // error. dump() prints any JSON type, so the entry 5 is reported as unknown action 5.
      const uint32_t action = name.is_string() ? SemanticsActionOf(name.get<std::string>()) : 0;
      if (action == 0) Fail(where + ".actions", "unknown action " + name.dump());
      // Actions add up in one bit mask, so their order and repeats make no difference.
      node.actions |= action;
    }
  }
  node.label = OptionalString(value, "label", where);
  node.hint = OptionalString(value, "hint", where);
  node.value = OptionalString(value, "value", where);
  node.increased_value = OptionalString(value, "increased_value", where);
  node.decreased_value = OptionalString(value, "decreased_value", where);
  node.tooltip = OptionalString(value, "tooltip", where);
  if (value.contains("rect")) {
    std::vector<double> r = Numbers(value, "rect", 4, where);
    // The four numbers follow the member order of FlutterRect: left, top, right, bottom. Numbers
    // has already made sure that there are exactly four.
    node.rect = FlutterRect{r[0], r[1], r[2], r[3]};
  }
  if (value.contains("transform")) {
    std::vector<double> t = Numbers(value, "transform", 9, where);
    // Nine numbers, row by row in the member order of FlutterTransformation; 1, 0, 0, 0, 1, 0, 0,
    // 0, 1 is the identity.
    node.transform = FlutterTransformation{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]};
  }
  node.children = Int32List(value, "children", where);
  node.custom_actions = Int32List(value, "custom_actions", where);
  // Testing for the key first makes an explicit empty list an error, while an absent key leaves
  // the selection at -1, -1.
  if (value.contains("text_selection")) {
    std::vector<int32_t> selection = Int32List(value, "text_selection", where);
    if (selection.size() != 2) Fail(where + ".text_selection", "expected [base, extent]");
    node.selection_base = selection[0];
    node.selection_extent = selection[1];
  }
  if (value.contains("heading_level")) node.heading_level = Int32(value.at("heading_level"), where + ".heading_level");
  return node;
}

// Used for the "semantics" step and for the update inside a semantics answer. Every key is
// optional, so {} is an update with no nodes and no custom actions.
Semantics ParseSemantics(const json& value, const std::string& where) {
  Object(value, where, {"nodes", "custom_actions", "node_size", "id", "timeout_ms"});
  Semantics semantics;
  if (value.contains("nodes")) {
    const json& nodes = value.at("nodes");
    if (!nodes.is_array()) Fail(where + ".nodes", "expected a list of nodes");
    for (size_t i = 0; i < nodes.size(); ++i) {
      semantics.nodes.push_back(ParseSemanticsNode(nodes[i], where + ".nodes[" + std::to_string(i) + "]"));
    }
  }
  if (value.contains("custom_actions")) {
    const json& actions = value.at("custom_actions");
    if (!actions.is_array()) Fail(where + ".custom_actions", "expected a list");
    for (size_t i = 0; i < actions.size(); ++i) {
      const std::string at = where + ".custom_actions[" + std::to_string(i) + "]";
      Object(actions[i], at, {"id", "label"});
      if (!actions[i].contains("id")) Fail(at, "needs \"id\"");
      // These entries pair an id with a label, while the list of the same name on a node holds
      // bare ids.
      semantics.custom_actions.push_back({Int32(actions[i].at("id"), at + ".id"), Required(actions[i], "label", at)});
    }
  }
  semantics.node_size = NonNegative(value, "node_size", 392, where);
  // Both limits are allowed. The value becomes the struct_size of every node record in the update,
  // and SemanticsRecords overwrites later members that do not fit in it.
  if (semantics.node_size < 8 || semantics.node_size > 392) Fail(where + ".node_size", "from 8 to 392");
  semantics.id = OptionalString(value, "id", where).value_or("");
  semantics.timeout_ms = NonNegative(value, "timeout_ms", 5000, where);
  return semantics;
}

// The single key picks the kind of step and its value is the body, as in {"sleep_ms": 100}. The
// returned struct converts to the matching alternative of the Step variant. A new kind needs a
// branch here, a struct in the variant and its keys in an Object call.
Step ParseStep(const json& value, const std::string& where) {
  // This check has to come before begin() is read, as an empty object has no first entry.
  if (!value.is_object() || value.size() != 1) Fail(where, "a step is an object with exactly one key");
  const std::string kind = value.begin().key();
  const json& body = value.begin().value();
  const std::string at = where + "." + kind;
  if (kind == "sleep_ms") {
    // The body is the bare number and not a member of an object, so NonNegative, which looks up a
    // key, cannot be used.
    if (!body.is_number_integer() || body.get<int64_t>() < 0) Fail(at, "expected a non-negative integer");
    return Sleep{body.get<int64_t>()};
  }
  if (kind == "frame") return ParseFrame(body, at);
  if (kind == "send") {
    Object(body, at, {"channel", "hex", "text", "json", "response", "id"});
    // Braced initialisers run from left to right, so a missing "channel" is reported before a bad
    // payload. The values must stay in the order of the struct's members; the same goes for the
    // steps below.
    return Send{Required(body, "channel", at), Payload(body, at), Bool(body, "response", true, at),
                OptionalString(body, "id", at).value_or("")};
  }
  if (kind == "wait") {
    Object(body, at, {"call", "channel", "id", "contains", "count", "timeout_ms"});
    // Absent filters stay nullopt instead of becoming empty strings, so a wait can tell "no filter
    // given" from a filter on empty text.
    return Wait{Required(body, "call", at),        OptionalString(body, "channel", at),
                OptionalString(body, "id", at),    OptionalString(body, "contains", at),
                NonNegative(body, "count", 1, at), NonNegative(body, "timeout_ms", 5000, at)};
  }
  if (kind == "task") {
    Object(body, at, {"delay_ms", "id"});
    return Task{Int(body, "delay_ms", 0, at), OptionalString(body, "id", at).value_or("")};
  }
  if (kind == "texture") {
    Object(body, at, {"id", "width", "height", "pixels", "hold"});
    // "id" is read with Int, so it may be negative; the sizes and counts may not.
    return Texture{Int(body, "id", 0, at), NonNegative(body, "width", 0, at), NonNegative(body, "height", 0, at),
                   NonNegative(body, "pixels", 0, at), NonNegative(body, "hold", 0, at)};
  }
  if (kind == "reply") return ParseReply(body, at);
  if (kind == "semantics") return ParseSemantics(body, at);
  if (kind == "flood") {
    Object(body, at, {"count", "channels", "threads", "response", "hex", "text", "json", "timeout_ms"});
    Flood flood{NonNegative(body, "count", 0, at),
                {},
                NonNegative(body, "threads", 1, at),
                Bool(body, "response", true, at),
                Payload(body, at),
                NonNegative(body, "timeout_ms", 30000, at)};
    // The || chain stops at the first failure, so at("channels") is reached only when the key
    // exists.
    if (!body.contains("channels") || !body.at("channels").is_array() || body.at("channels").empty()) {
      Fail(at, "needs \"channels\", a non-empty list of channel names");
    }
    for (const json& channel : body.at("channels")) {
      if (!channel.is_string()) Fail(at + ".channels", "expected strings");
      flood.channels.push_back(channel.get<std::string>());
    }
    // NonNegative lets 0 through, so the lower limit has to be tested here. 1 and 64 are both
    // accepted.
    if (flood.threads < 1 || flood.threads > 64) Fail(at + ".threads", "from 1 to 64 threads");
    return flood;
  }
  if (kind == "resource_context") {
    if (!(body.is_boolean() || body.is_object()) || (body.is_object() && !body.empty())) {
      Fail(at, "expected true or {}");
    }
    // The step has no settings, so its mere presence is what counts and the result is an empty
    // struct.
    return ResourceContext{};
  }
  if (kind == "animate") {
    Object(body, at, {"ms"});
    return Animate{NonNegative(body, "ms", 0, at)};
  }
  if (kind == "log") {
    Object(body, at, {"tag", "message", "count"});
    return Log{OptionalString(body, "tag", at).value_or("flutter"), Required(body, "message", at),
               NonNegative(body, "count", 1, at)};
  }
  if (kind == "restart") {
    if (!(body.is_boolean() || body.is_object()) || (body.is_object() && !body.empty())) {
      Fail(at, "expected true or {}");
    }
    return Restart{};
  }
  if (kind == "parallel") {
    if (!body.is_array()) Fail(at, "expected a list of step lists");
    Parallel parallel;
    for (size_t i = 0; i < body.size(); ++i) {
      // Each branch is a full step list with its own path, such as script.steps[3].parallel[0][1],
      // and may itself hold "parallel" or "repeat" steps.
      parallel.branches.push_back(ParseSteps(body[i], at + "[" + std::to_string(i) + "]"));
    }
    // Parallel holds Steps and is incomplete where the variant is defined, so the variant stores a
    // pointer to it. As the target is const, copies of a Step can share it.
    return std::make_shared<const Parallel>(std::move(parallel));
  }
  if (kind == "repeat") {
    Object(body, at, {"count", "steps"});
    if (!body.contains("steps")) Fail(at, "needs \"steps\"");
    // The steps are parsed once and stored beside the count, not copied count times, so a large
    // count costs no memory here. Without "count" it is 0.
    return std::make_shared<const Repeat>(
        Repeat{NonNegative(body, "count", 0, at), ParseSteps(body.at("steps"), at + ".steps")});
  }
  Fail(where, "unknown step \"" + kind + "\"");
}

// Adds the index to the path, so the third step of the script is reported as script.steps[2]. An
// empty list is accepted.
std::vector<Step> ParseSteps(const json& value, const std::string& where) {
  if (!value.is_array()) Fail(where, "expected a list of steps");
  std::vector<Step> steps;
  steps.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) steps.push_back(ParseStep(value[i], where + "[" + std::to_string(i) + "]"));
  return steps;
}

// Checks the range before narrowing, so a code that does not fit in 32 bits is an error and does
// not turn into another code, perhaps 0. An absent key gives 0.
int ResultCode(const json& object, const char* key) {
  int64_t code = Int(object, key, 0, "script");
  if (code < INT32_MIN || code > INT32_MAX) Fail(std::string("script.") + key, "out of range");
  return static_cast<int>(code);
}

}  // namespace

// Stops at the first mistake and returns its text; a partly filled Script is never handed out. An
// empty object is valid and gives a Script with its default values.
std::expected<Script, std::string> Parse(const std::string& text) {
  // The false turns off the library's parse exceptions, so bad syntax yields a discarded value,
  // tested on the next line, and nothing is thrown outside the try block.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected("the script is not valid JSON");
  try {
    Object(document, "script",
           {"run_result", "run_sleep_ms", "null_handle", "aot", "create_aot_result", "shutdown_result",
            "shutdown_sleep_ms", "collect_aot_result", "key_handled", "replies", "send_semantics_action",
            "semantics_answers", "steps"});
    Script script;
    script.run_result = ResultCode(document, "run_result");
    script.run_sleep_ms = NonNegative(document, "run_sleep_ms", 0, "script");
    script.shutdown_sleep_ms = NonNegative(document, "shutdown_sleep_ms", 0, "script");
    script.null_handle = Bool(document, "null_handle", false, "script");
    script.aot = Bool(document, "aot", false, "script");
    script.create_aot_result = ResultCode(document, "create_aot_result");
    script.shutdown_result = ResultCode(document, "shutdown_result");
    script.collect_aot_result = ResultCode(document, "collect_aot_result");
    script.key_handled = Bool(document, "key_handled", false, "script");
    if (document.contains("replies")) {
      const json& replies = document.at("replies");
      if (!replies.is_array()) Fail("script.replies", "expected a list");
      for (size_t i = 0; i < replies.size(); ++i) {
        script.replies.push_back(ParseReply(replies[i], "script.replies[" + std::to_string(i) + "]"));
      }
    }
    script.send_semantics_action = Bool(document, "send_semantics_action", true, "script");
    if (document.contains("semantics_answers")) {
      const json& answers = document.at("semantics_answers");
      if (!answers.is_array()) Fail("script.semantics_answers", "expected a list");
      for (size_t i = 0; i < answers.size(); ++i) {
        const std::string at = "script.semantics_answers[" + std::to_string(i) + "]";
        Object(answers[i], at, {"node", "action", "update"});
        // "action" is not tested here because Required reports it a few lines below.
        if (!answers[i].contains("node") || !answers[i].contains("update")) Fail(at, "needs \"node\" and \"update\"");
        SemanticsAnswer answer;
        answer.node = Int32(answers[i].at("node"), at + ".node");
        answer.action = SemanticsActionOf(Required(answers[i], "action", at));
        // 0 means that the name is not in the table. Without this test a misspelt name would be
        // stored as action 0 and the mistake would go unreported.
        if (answer.action == 0) Fail(at + ".action", "unknown action");
        answer.update = ParseSemantics(answers[i].at("update"), at + ".update");
        script.semantics_answers.push_back(std::move(answer));
      }
    }
    if (document.contains("steps")) script.steps = ParseSteps(document.at("steps"), "script.steps");
    return script;
  } catch (const Mistake& mistake) {
    // The text is copied into the returned std::string before the exception object goes away.
    return std::unexpected(mistake.what());
  }
}

// A linear search by exact, case-sensitive name. Callers in this parser take 0 as "unknown", so no
// table entry may have the value 0.
uint32_t SemanticsActionOf(const std::string& name) {
  for (const auto& [known, action] : kActionNames) {
    if (name == known) return action;
  }
  return 0;
}

// Matches one whole value, so a mask with several actions or'ed together gives "unknown". The
// result points to a string literal and needs no freeing.
const char* SemanticsActionName(uint32_t action) {
  for (const auto& [known, value] : kActionNames) {
    if (action == value) return known;
  }
  return "unknown";
}

// Has three outcomes: an empty optional when no script is named, a Script, or an error text.
// Callers must test the expected before they look at the optional inside it.
std::expected<std::optional<Script>, std::string> Load() {
  const char* path = std::getenv("TARNWICK_STANDIN_SCRIPT");
  // A variable that is set but empty counts as not set, so it does not lead to an attempt to open
  // a file with no name.
  if (path == nullptr || *path == '\0') return std::optional<Script>();
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(std::string("cannot read the script ") + path);
  std::ostringstream text;
  text << file.rdbuf();
  // An empty file gets this far with empty text, which Parse reports as invalid JSON; it is not
  // treated like a missing script.
  auto script = Parse(text.str());
  if (!script) return std::unexpected(script.error());
  return std::optional<Script>(std::move(*script));
}

}  // namespace standin::script

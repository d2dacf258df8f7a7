/*
 * Keeps one copy of the active field, ed_, that framework messages, GLFW callbacks and input
 * method calls all edit. Typed characters are sent back at once, while pre-edits, commits and
 * deletions mark imeEdited_ and go out together at the next imeFlush. Edits change ed_.utf16Text,
 * and updateEditingState rebuilds the UTF-8 Text from it before sending either the whole state or
 * the queued deltas. InitPlugin has to run before anything is sent, because it creates channel_.
 * With clientID_ at 0 no field is attached, and typed or input method edits are ignored.
 */
#include "shell/builtin/text_input.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "shell/builtin/json_arguments.h"
#include "shell/builtin/key_events.h"
#include "shell/builtin/navigation.h"
#include "shell/internal/glfw_binding.h"
#include "shell/internal/keyboard.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/plugin/json_method_codec.h"

namespace tarnwick {
namespace {

using plugin::Json;
using plugin::Value;

std::u16string toUTF16(const std::string& text) {
  // Each malformed UTF-8 sequence becomes U+FFFD.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  // The explicit length keeps zero characters inside the text, which a copy up to a terminator
  // would cut off.
  return std::u16string(unicode.getBuffer(), unicode.getBuffer() + unicode.length());
}

std::string toUTF8(const std::u16string& text) {
  // An unpaired surrogate becomes U+FFFD.
  std::string utf8;
  // ICU takes a 32-bit length, hence the cast. toUTF8String appends to its target, so utf8 has to
  // start empty.
  icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(utf8);
  return utf8;
}

// Stores a present, non-null string member; a member of another type is an error.
Error decodeString(const Json& object, const char* key, std::string& into) {
  auto member = object.find(key);
  // Absent and null count as success and leave the target as it was, so the caller decides what a
  // missing key means by what it puts there first.
  if (member == object.end() || member->is_null()) return {};
  if (!member->is_string()) return Error(std::string("\"") + key + "\" is not a string");
  into = member->get<std::string>();
  return {};
}

Error decodeInteger(const Json& object, const char* key, int64_t& into) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return {};
  // The JSON library stores 3.0 as a float, so it is refused here even though its value is whole.
  if (!member->is_number_integer()) return Error(std::string("\"") + key + "\" is not an integer");
  into = member->get<int64_t>();
  return {};
}

Error decodeBool(const Json& object, const char* key, bool& into) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return {};
  if (!member->is_boolean()) return Error(std::string("\"") + key + "\" is not a boolean");
  into = member->get<bool>();
  return {};
}

// Only the keys that are present are written: a client that leaves one out keeps the earlier value.
Error decodeClientConf(const Json& json, argSetClientConf& conf) {
  if (!json.is_object()) return Error(std::string("expected an object, got ") + json.type_name());
  if (auto inputType = json.find("inputType"); inputType != json.end() && !inputType->is_null()) {
    if (!inputType->is_object()) return Error("\"inputType\" is not an object");
    if (Error err = decodeString(*inputType, "name", conf.InputType.Name)) return err;
  }
  if (Error err = decodeString(json, "inputAction", conf.InputAction)) return err;
  if (Error err = decodeString(json, "textCapitalization", conf.TextCapitalization)) return err;
  if (Error err = decodeBool(json, "obscureText", conf.ObscureText)) return err;
  if (Error err = decodeBool(json, "enableIMEPersonalizedLearning", conf.EnableIMEPersonalizedLearning)) return err;
  return decodeBool(json, "enableDeltaModel", conf.EnableDeltaModel);
}

// Keys are stored one by one, in order, so a failure part-way keeps the keys before it.
Error decodeEditingState(const Json& json, argsEditingState& ed) {
  if (!json.is_object()) return Error(std::string("expected an object, got ") + json.type_name());
  if (Error err = decodeString(json, "text", ed.Text)) return err;
  if (Error err = decodeInteger(json, "selectionBase", ed.SelectionBase)) return err;
  if (Error err = decodeInteger(json, "selectionExtent", ed.SelectionExtent)) return err;
  if (Error err = decodeString(json, "selectionAffinity", ed.SelectionAffinity)) return err;
  if (Error err = decodeBool(json, "selectionIsDirectional", ed.SelectionIsDirectional)) return err;
  // The composing range is cleared before it is read, so a state without these keys means no
  // composing. The selection keys differ: left out, they keep the earlier selection.
  ed.ComposingBase = ed.ComposingExtent = -1;
  if (Error err = decodeInteger(json, "composingBase", ed.ComposingBase)) return err;
  return decodeInteger(json, "composingExtent", ed.ComposingExtent);
}

// A whole-number id goes out as a JSON integer, as the framework sent it.
Json clientIDJSON(double clientID) {
  // The bound lies just under the largest int64_t, about 9.22e18, so the cast cannot overflow. An
  // id of 7 goes out as 7 rather than 7.0; a fractional id or NaN fails the first test and stays a
  // double.
  if (std::trunc(clientID) == clientID && std::abs(clientID) < 9.2e18) return static_cast<int64_t>(clientID);
  return clientID;
}

// An index equal to the length fits, since a caret may stand after the last unit: for length 3, 0
// to 3 fit while -1 and 4 do not. The sign test has to come first, or a negative index would turn
// into a huge unsigned one.
bool fits(int64_t index, size_t length) {
  return index >= 0 && static_cast<uint64_t>(index) <= length;
}

int64_t clampIndex(int64_t index, size_t length) {
  return std::clamp<int64_t>(index, 0, static_cast<int64_t>(length));
}

// The index within the text, moved to the start of a surrogate pair it would
// split: an edit there would leave each half alone, as U+FFFD.
int64_t characterBoundary(int64_t index, const std::u16string& text) {
  // For "a" followed by one surrogate pair (3 units), index 2 lies between the halves and becomes
  // 1, while index 9 is first clamped to 3 and stays there.
  auto at = static_cast<size_t>(clampIndex(index, text.size()));
  if (at > 0 && at < text.size() && U16_IS_LEAD(text[at - 1]) && U16_IS_TRAIL(text[at])) --at;
  return static_cast<int64_t>(at);
}

// Answers a method this plugin accepts but does not act on; the arguments are not read.
Expected<Value> replyNull(const Value&) {
  internal::assertMainThread();
  return Value();
}

int glfwKeyScancode(int key) {
  return internal::glfw::Call(glfwGetKeyScancode, key);
}

}  // namespace

// Shares ownership of both plugins, so they live at least as long as this one. They are used later
// without a null check, so neither may be null.
textinputPlugin::textinputPlugin(std::shared_ptr<keyeventPlugin> keyEvents,
                                 std::shared_ptr<navigationPlugin> navigation)
    : keyEvents_(std::move(keyEvents)), navigation_(std::move(navigation)) {}

// The context is kept by address, so it has to outlive its use by the handlers. Before this call
// context_ points at noBuiltinContext, which is why the code tests the callbacks inside it but not
// the pointer.
void textinputPlugin::useContext(const BuiltinContext& context) {
  internal::assertMainThread();
  backOnEscape_ = context.backOnEscape;
  context_ = &context;
}

Error textinputPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  // A lookup set before this call is kept; otherwise sendArrow would call an empty function.
  if (!keyScancode) keyScancode = glfwKeyScancode;
  channel_ = plugin::MethodChannel::NewMethodChannel(messenger, "flutter/textinput", plugin::JSONMethodCodec::Shared());
  // The plugin is a process-wide instance that outlives its channel, so the handlers may hold `this`.
  channel_->HandleFuncSync("TextInput.setClient", [this](const Value& a) { return handleSetClient(a); });
  channel_->HandleFuncSync("TextInput.clearClient", [this](const Value& a) { return handleClearClient(a); });
  channel_->HandleFuncSync("TextInput.setEditingState", [this](const Value& a) { return handleSetEditingState(a); });
  channel_->HandleFuncSync("TextInput.show", [this](const Value&) -> Expected<Value> {
    internal::assertMainThread();
    // handleSetClient has already announced the client, so a show that follows it directly
    // announces nothing. Only a show that undoes a hide attaches again; the keyboard hook below
    // runs in both cases.
    if (hidden_ && clientID_ != 0) {
      hidden_ = false;
      if (context_->clientAttached) context_->clientAttached(true);
    }
    if (virtualKeyboardShow) virtualKeyboardShow();
    return Value();
  });
  channel_->HandleFuncSync("TextInput.hide", [this](const Value&) -> Expected<Value> {
    internal::assertMainThread();
    // Hiding keeps clientID_ and the text copy, so typed characters still reach the field and a
    // later show can attach the same client again.
    if (!hidden_ && clientID_ != 0) {
      hidden_ = true;
      if (context_->clientAttached) context_->clientAttached(false);
    }
    if (virtualKeyboardHide) virtualKeyboardHide();
    return Value();
  });
  for (const char* method : {"TextInput.setStyle", "TextInput.requestAutofill", "TextInput.finishAutofillContext"}) {
    channel_->HandleFuncSync(method, replyNull);
  }
  channel_->HandleFuncSync("TextInput.setEditableSizeAndTransform",
                           [this](const Value& a) { return handleSetEditableSizeAndTransform(a); });
  channel_->HandleFuncSync("TextInput.setMarkedTextRect", [this](const Value& a) { return handleSetRect(a, true); });
  channel_->HandleFuncSync("TextInput.setCaretRect", [this](const Value& a) { return handleSetRect(a, false); });
  channel_->HandleFuncSync("TextInput.updateConfig", [this](const Value& a) { return handleUpdateConfig(a); });
  return {};
}

// Expects an array of the client id and its configuration; further elements are ignored. The state
// left by the previous client is dropped before the new configuration is decoded, and the context
// hears of the client only once decoding has succeeded.
Expected<Value> textinputPlugin::handleSetClient(const Value& arguments) {
  internal::assertMainThread();
  auto args = plugin::ParseJSONArguments(arguments);
  if (!args) return Fail(args.error().Wrap("failed to decode json arguments for handleSetClient"));
  if (!args->is_array()) {
    return Fail(Error(std::string("expected an array, got ") + args->type_name())
                    .Wrap("failed to decode json arguments for handleSetClient"));
  }
  if (args->size() < 2) return Fail("failed to read client args for handleSetClient");
  const Json& id = (*args)[0];
  if (!id.is_number()) {
    return Fail(Error(std::string("expected a number, got ") + id.type_name())
                    .Wrap("failed to decode clientID for handleSetClient"));
  }
  clientID_ = id.get<double>();
  // A new client takes over without a clearClient: the old one's composing ends with it.
  if (composingByIME_ && context_->composingCancelled) context_->composingCancelled();
  // Unsent deltas describe the previous field, and the next send would put them under the new
  // clientID_. ed_ itself still holds that field's text, so stateKnown_ goes false until
  // handleSetEditingState replaces it.
  composingByIME_ = hidden_ = stateKnown_ = false;
  deltas_.clear();
  // Puts back only the three flags that belong to one client. After a field with obscureText true,
  // a client that omits the key gets false, whereas an omitted inputAction keeps the previous
  // client's value.
  const argSetClientConf defaults;
  clientConf_.ObscureText = defaults.ObscureText;
  clientConf_.EnableIMEPersonalizedLearning = defaults.EnableIMEPersonalizedLearning;
  clientConf_.EnableDeltaModel = defaults.EnableDeltaModel;
  if (Error err = decodeClientConf((*args)[1], clientConf_)) {
    return Fail(err.Wrap("failed to decode clientConf for handleSetClient"));
  }
  // The configuration is announced before the attachment, so whoever reacts to the attachment has
  // already been given the field's settings.
  if (context_->clientConfigured) context_->clientConfigured(clientConf_);
  if (context_->clientAttached) context_->clientAttached(true);
  return Value();
}

// Changes the current configuration in place: no defaults are put back first, so keys left out
// keep their values. Without a client the values are still stored, but the context is not told.
Expected<Value> textinputPlugin::handleUpdateConfig(const Value& arguments) {
  internal::assertMainThread();
  auto args = plugin::ParseJSONArguments(arguments);
  Error err = args ? decodeClientConf(*args, clientConf_) : args.error();
  if (err) return Fail(err.Wrap("failed to decode clientConf for handleUpdateConfig"));
  if (clientID_ != 0 && context_->clientConfigured) context_->clientConfigured(clientConf_);
  return Value();
}

// Goes further than handleClearClient: the text, the configuration and both rects are dropped too,
// since the restarted framework knows nothing of them.
void textinputPlugin::engineRestarting() {
  internal::assertMainThread();
  clientID_ = 0;
  clientConf_ = {};
  ed_ = {};
  imeEdited_ = composingByIME_ = hidden_ = stateKnown_ = false;
  deltas_.clear();
  markedRect_ = caretRect_ = {};
  // The input method lets go of the field as it does when a client is cleared.
  if (context_->clientAttached) context_->clientAttached(false);
}

// The text and configuration stay in place, but stateKnown_ keeps the text from the input method.
// With imeEdited_ and the deltas cleared, a flush that comes later has nothing to send for the
// field that is gone.
Expected<Value> textinputPlugin::handleClearClient(const Value&) {
  internal::assertMainThread();
  clientID_ = 0;
  ed_.ComposingBase = ed_.ComposingExtent = -1;
  imeEdited_ = composingByIME_ = hidden_ = stateKnown_ = false;
  deltas_.clear();
  if (context_->clientAttached) context_->clientAttached(false);
  return Value();
}

// Takes the framework's state as the new truth. The steps depend on their order: remember the
// pre-edit, decode over ed_, convert the text, check the ranges against it, decide whether the
// pre-edit lives on, and only then tell the context.
Expected<Value> textinputPlugin::handleSetEditingState(const Value& arguments) {
  internal::assertMainThread();
  if (clientID_ == 0) return Fail("cannot set editing state when no client is selected");
  // Where the method composes what, to tell whether the framework changed it.
  std::optional<std::pair<int64_t, std::u16string>> imeComposing;
  // This has to happen before decodeEditingState overwrites ed_. The range checks keep substr
  // within the text and its length from going negative.
  if (composingByIME_ && fits(ed_.ComposingBase, ed_.utf16Text.size()) &&
      fits(ed_.ComposingExtent, ed_.utf16Text.size()) && ed_.ComposingBase <= ed_.ComposingExtent) {
    imeComposing.emplace(ed_.ComposingBase,
                         ed_.utf16Text.substr(static_cast<size_t>(ed_.ComposingBase),
                                              static_cast<size_t>(ed_.ComposingExtent - ed_.ComposingBase)));
  }
  auto args = plugin::ParseJSONArguments(arguments);
  Error err = args ? decodeEditingState(*args, ed_) : args.error();
  if (err) return Fail(err.Wrap("failed to decode json arguments for handleSetEditingState"));

  // The indices count UTF-16 units, so the conversion has to precede the range checks below, which
  // compare against this length.
  ed_.utf16Text = toUTF16(ed_.Text);
  // A range outside the text, or backwards, composes nothing.
  if (!fits(ed_.ComposingBase, ed_.utf16Text.size()) || !fits(ed_.ComposingExtent, ed_.utf16Text.size()) ||
      ed_.ComposingBase > ed_.ComposingExtent) {
    ed_.ComposingBase = ed_.ComposingExtent = -1;
  }
  // The framework's state replaces what the method's edits since the last send made.
  imeEdited_ = false;
  deltas_.clear();
  // With "ni" composed at 3, a state composing 3 to 5 with "ni" still there lets the composing go
  // on. A range starting at 4, or "mi" in that place, ends it.
  const auto unchanged = [this](const std::pair<int64_t, std::u16string>& composed) {
    const auto& [base, text] = composed;
    // The new range fits the new text, so base is inside it.
    return ed_.ComposingBase == base && ed_.ComposingExtent == base + static_cast<int64_t>(text.size()) &&
           ed_.utf16Text.compare(static_cast<size_t>(base), text.size(), text) == 0;
  };
  if (composingByIME_ && !(imeComposing && unchanged(*imeComposing))) {
    // The method's next pre-edit starts at the caret: it must not take the
    // place of a range the framework composes now.
    composingByIME_ = false;
    ed_.ComposingBase = ed_.ComposingExtent = -1;
    if (context_->composingCancelled) context_->composingCancelled();
  }
  // Set before editingStateChanged, so a listener that asks for imeSurroundingText from there gets
  // the new text rather than nothing.
  stateKnown_ = true;
  if (fits(ed_.SelectionBase, ed_.utf16Text.size()) && fits(ed_.SelectionExtent, ed_.utf16Text.size())) {
    editingStateChanged();
    return Value();
  }
  // A selection of -1, or one past the end, puts the caret at 0. For a text that is not empty this
  // is a guess, so the framework is asked for its state; in an empty text 0 is the sole position
  // there is.
  ed_.SelectionBase = 0;
  ed_.SelectionExtent = 0;
  editingStateChanged();
  if (ed_.Text.empty()) return Value();
  if (Error sendErr = channel_->InvokeMethod("TextInputClient.requestExistingInputState", Value())) {
    return Fail(sendErr);
  }
  return Value();
}

Expected<Value> textinputPlugin::handleSetEditableSizeAndTransform(const Value& arguments) {
  internal::assertMainThread();
  auto args = plugin::ParseJSONArguments(arguments);
  if (!args) return Fail(args.error().Wrap("failed to decode json arguments for setEditableSizeAndTransform"));
  // find is used only on an object; other JSON takes the end iterator and so ends in the same
  // error as a missing key.
  const auto transform = args->is_object() ? args->find("transform") : args->end();
  if (transform == args->end() || !transform->is_array() || transform->size() != 16) {
    return Fail("setEditableSizeAndTransform: \"transform\" is not a list of 16 numbers");
  }
  // Read into a local array first, so a list with a bad entry leaves the earlier transform in
  // force.
  std::array<double, 16> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    if (!(*transform)[i].is_number()) return Fail("setEditableSizeAndTransform: \"transform\" holds a non-number");
    values[i] = (*transform)[i].get<double>();
  }
  transform_ = values;
  reportComposingRect();
  return Value();
}

Expected<Value> textinputPlugin::handleSetRect(const Value& arguments, bool marked) {
  internal::assertMainThread();
  auto args = plugin::ParseJSONArguments(arguments);
  if (!args) return Fail(args.error().Wrap("failed to decode json arguments for a text rect"));
  // Filled completely before it is stored, so a missing member cannot leave a half-updated rect.
  // Sizes of -1 are accepted here and sorted out in reportComposingRect.
  rect read;
  for (auto [key, into] : {std::pair{"x", &read.x}, {"y", &read.y}, {"width", &read.width}, {"height", &read.height}}) {
    const auto member = args->is_object() ? args->find(key) : args->end();
    if (member == args->end() || !member->is_number()) {
      return Fail(std::string("a text rect's \"") + key + "\" is not a number");
    }
    *into = member->get<double>();
  }
  (marked ? markedRect_ : caretRect_) = read;
  reportComposingRect();
  return Value();
}

// Maps the marked rect, or the caret rect when that has no size, into the view and reports the box
// around its four corners. It runs after each new transform or rect, since the messages arrive
// separately. With a scale of 2 and an offset of (10, 20), a caret at (5, 5) that is 0 wide and 10
// high is reported at (20, 30), 0 wide and 20 high.
void textinputPlugin::reportComposingRect() {
  // The framework sends a size of -1 for a rect it could not measure.
  const rect& local = markedRect_.width >= 0 && markedRect_.height >= 0 ? markedRect_ : caretRect_;
  if (!context_->composingRectChanged || local.width < 0 || local.height < 0) return;
  const std::array<double, 16>& m = transform_;
  // Starting from the opposite infinities lets the first corner set all four bounds. All corners
  // are needed because a rotation can make a different one the leftmost or topmost.
  constexpr double inf = std::numeric_limits<double>::infinity();
  double left = inf, top = inf, right = -inf, bottom = -inf;
  for (auto [x, y] : {std::pair{local.x, local.y},
                      {local.x + local.width, local.y},
                      {local.x, local.y + local.height},
                      {local.x + local.width, local.y + local.height}}) {
    // w is the perspective divisor, 1 for a plain move or scale. At 0 the corner has no place in
    // the view, so nothing is reported and the receiver keeps what it was last given.
    const double w = m[3] * x + m[7] * y + m[15];
    if (w == 0 || !std::isfinite(w)) return;
    const double viewX = (m[0] * x + m[4] * y + m[12]) / w;
    const double viewY = (m[1] * x + m[5] * y + m[13]) / w;
    left = std::min(left, viewX);
    top = std::min(top, viewY);
    right = std::max(right, viewX);
    bottom = std::max(bottom, viewY);
  }
  // Huge coordinates can overflow to infinity, and the subtractions below would then pass on
  // infinite or undefined sizes.
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return;
  context_->composingRectChanged(left, top, right - left, bottom - top);
}

void textinputPlugin::glfwCharCallback(GLFWwindow*, unsigned int codepoint) {
  internal::assertMainThread();
  if (clientID_ == 0) return;
  char32_t character = codepoint;
  if (clientConf_.TextCapitalization == "TextCapitalization.characters") {
    // Maps one code point to one code point, so a letter whose capital form takes two, such as the
    // German sharp s, stays as it is. Other capitalization modes leave the character unchanged.
    character = static_cast<char32_t>(u_toupper(static_cast<UChar32>(codepoint)));
  }
  addText(character);
}

// Repeats are handled like presses, so holding Enter keeps acting. Home and End are turned into
// arrow events; keys not listed here do nothing in this callback.
void textinputPlugin::glfwKeyCallback(GLFWwindow* window, int key, int, int action, int mods) {
  internal::assertMainThread();
  if (action == GLFW_RELEASE || clientID_ == 0) return;
  switch (key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
      if (internal::keyboard::DetectTextInputDoneMod(mods)) {
        performAction("TextInputAction.done");
        return;
      }
      // The new line goes out before the action, so the framework already has the changed text
      // when the action arrives. The action is sent for single-line and multiline fields alike.
      if (clientConf_.InputType.Name == "TextInputType.multiline") addText(U'\n');
      performAction(clientConf_.InputAction);
      return;
    case GLFW_KEY_HOME:
      sendArrow(window, GLFW_KEY_LEFT, mods);
      return;
    case GLFW_KEY_END:
      sendArrow(window, GLFW_KEY_RIGHT, mods);
      return;
    default:
      return;
  }
}

void textinputPlugin::unhandledKeyPress(int key) {
  internal::assertMainThread();
  if (key != GLFW_KEY_ESCAPE || !backOnEscape_) return;
  // Nobody is waiting for a result of the key press, so a failed send is logged.
  if (Error err = navigation_->channel->InvokeMethod("popRoute", Value())) {
    internal::log::Printf("failed to pop route after escape key press: {}\n", err.Text());
  }
}

void textinputPlugin::sendArrow(GLFWwindow* window, int arrowKey, int mods) {
  // The framework moves to the line's start or end on Alt+Left / Alt+Right.
  int scancode = keyScancode(arrowKey);
  // The user's modifiers are kept, so Shift+Home goes out as Shift+Alt+Left. The release follows
  // at once so that the framework does not see the arrow as still held.
  keyEvents_->sendKeyEvent(window, arrowKey, scancode, GLFW_PRESS, mods | GLFW_MOD_ALT);
  keyEvents_->sendKeyEvent(window, arrowKey, scancode, GLFW_RELEASE, mods | GLFW_MOD_ALT);
}

// Puts one character in place of the selection and sends the result at once. In "hello" with 1 to
// 3 selected, typing X gives "hXlo" with the caret at 2, recorded as [1, 3) replaced by "X".
void textinputPlugin::addText(char32_t codepoint) {
  ed_.SelectionBase = characterBoundary(ed_.SelectionBase, ed_.utf16Text);
  ed_.SelectionExtent = characterBoundary(ed_.SelectionExtent, ed_.utf16Text);
  // Copied before the removal below, because a delta describes the text as it was before the edit.
  // The copy is skipped when recordDelta would not use it.
  const std::u16string before = clientConf_.EnableDeltaModel ? ed_.utf16Text : std::u16string();
  const int64_t replacedStart = clampIndex(std::min(ed_.SelectionBase, ed_.SelectionExtent), ed_.utf16Text.size());
  const int64_t replacedEnd = clampIndex(std::max(ed_.SelectionBase, ed_.SelectionExtent), ed_.utf16Text.size());
  removeSelectedText();
  // Typing ends the composing: the old range would no longer match the text once the character is
  // in.
  ed_.ComposingBase = ed_.ComposingExtent = -1;
  composingByIME_ = false;
  std::u16string encoded;
  if (codepoint > 0xFFFF) {
    // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    encoded.push_back(static_cast<char16_t>(0xD800 + ((codepoint - 0x10000) >> 10)));
    encoded.push_back(static_cast<char16_t>(0xDC00 + ((codepoint - 0x10000) & 0x3FF)));
  } else {
    encoded.push_back(static_cast<char16_t>(codepoint));
  }
  // A state that failed to decode part-way may hold a selection outside the text: edit at the nearest end.
  size_t at = static_cast<size_t>(clampIndex(ed_.SelectionBase, ed_.utf16Text.size()));
  ed_.utf16Text.insert(at, encoded);
  ed_.SelectionBase = ed_.SelectionExtent = static_cast<int64_t>(at + encoded.size());
  recordDelta(before, replacedStart, replacedEnd, encoded);
  updateEditingState();
}

bool textinputPlugin::removeSelectedText() {
  // A selection made backwards has its base after its extent, hence min and max: base 5 and extent
  // 2 remove three units and leave the caret at 2.
  int64_t start = clampIndex(std::min(ed_.SelectionBase, ed_.SelectionExtent), ed_.utf16Text.size());
  int64_t end = clampIndex(std::max(ed_.SelectionBase, ed_.SelectionExtent), ed_.utf16Text.size());
  if (start == end) return false;
  ed_.utf16Text.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
  ed_.SelectionBase = ed_.SelectionExtent = start;
  return true;
}

// Changes the text alone; the caller sets the composing range and the caret afterwards. The
// returned range counts units of the old text, which is what recordDelta needs.
std::pair<size_t, size_t> textinputPlugin::replaceComposing(const std::u16string& text) {
  const size_t length = ed_.utf16Text.size();
  int64_t start = 0;
  int64_t end = 0;
  if (ed_.ComposingBase >= 0) {
    start = clampIndex(ed_.ComposingBase, length);
    end = clampIndex(ed_.ComposingExtent, length);
  } else {
    start = clampIndex(std::min(ed_.SelectionBase, ed_.SelectionExtent), length);
    end = clampIndex(std::max(ed_.SelectionBase, ed_.SelectionExtent), length);
  }
  start = characterBoundary(start, ed_.utf16Text);
  // A composing range may still be backwards after a state that failed to decode. Base 4 with
  // extent 2 then becomes an insertion at 4 instead of a negative length.
  end = std::max(start, characterBoundary(end, ed_.utf16Text));
  ed_.utf16Text.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), text);
  return {static_cast<size_t>(start), static_cast<size_t>(end)};
}

void textinputPlugin::imePreedit(const std::string& utf8, uint32_t cursor) {
  internal::assertMainThread();
  if (clientID_ == 0) return;
  // With nothing composing, replaceComposing would fall back to the selection, and an empty
  // pre-edit would delete the selected text.
  if (utf8.empty() && ed_.ComposingBase < 0) return;
  const std::u16string text = toUTF16(utf8);
  const std::u16string before = clientConf_.EnableDeltaModel ? ed_.utf16Text : std::u16string();
  const auto [start, end] = replaceComposing(text);
  // An empty text has just removed the pre-edit, so the composing is over; otherwise the range set
  // below belongs to the input method and its next pre-edit replaces it.
  composingByIME_ = !text.empty();
  if (text.empty()) {
    ed_.ComposingBase = ed_.ComposingExtent = -1;
  } else {
    ed_.ComposingBase = static_cast<int64_t>(start);
    ed_.ComposingExtent = static_cast<int64_t>(start + text.size());
  }
  // The method counts code points; the framework counts UTF-16 units.
  size_t caret = 0;
  // For one surrogate pair followed by "a", cursor 1 gives 2 units and cursor 2 gives 3. A cursor
  // beyond the text stops at its end.
  for (uint32_t points = 0; points < cursor && caret < text.size(); ++points) {
    caret += U16_IS_LEAD(text[caret]) && caret + 1 < text.size() && U16_IS_TRAIL(text[caret + 1]) ? 2 : 1;
  }
  ed_.SelectionBase = ed_.SelectionExtent = static_cast<int64_t>(start + caret);
  // recordDelta copies the selection and composing range from ed_, so it has to come after both
  // are set.
  recordDelta(before, static_cast<int64_t>(start), static_cast<int64_t>(end), text);
  imeEdited_ = true;
}

void textinputPlugin::imeCommit(const std::string& utf8) {
  internal::assertMainThread();
  if (clientID_ == 0) return;
  std::u16string text = toUTF16(utf8);
  // "a\nb" is committed as "ab". Testing single units is enough: the halves of a surrogate pair
  // have a type of their own and stay.
  std::erase_if(text, [](char16_t unit) { return u_charType(unit) == U_CONTROL_CHAR; });
  // An empty commit still has work to do while something is composing: it removes that text.
  // Without a composing range it would delete the selection instead.
  if (text.empty() && ed_.ComposingBase < 0) return;
  const std::u16string before = clientConf_.EnableDeltaModel ? ed_.utf16Text : std::u16string();
  const auto [start, end] = replaceComposing(text);
  ed_.ComposingBase = ed_.ComposingExtent = -1;
  composingByIME_ = false;
  ed_.SelectionBase = ed_.SelectionExtent = static_cast<int64_t>(start + text.size());
  recordDelta(before, static_cast<int64_t>(start), static_cast<int64_t>(end), text);
  imeEdited_ = true;
}

// Sends at once rather than waiting for a flush, and takes along edits that were still pending.
void textinputPlugin::imeKeepPreedit() {
  internal::assertMainThread();
  if (clientID_ == 0 || !composingByIME_) return;
  composingByIME_ = false;
  ed_.ComposingBase = ed_.ComposingExtent = -1;
  // The range of -1 marks a change of composing alone, so the current text serves as the text
  // before.
  recordDelta(ed_.utf16Text, -1, -1, {});
  updateEditingState();
}

// A visible password counts as well: it is shown on the screen, but the input method still may not
// read it.
bool textinputPlugin::obscured() const {
  return clientConf_.ObscureText || clientConf_.InputType.Name == "TextInputType.visiblePassword";
}

std::optional<surrounding::SurroundingText> textinputPlugin::imeSurroundingText() const {
  internal::assertMainThread();
  if (clientID_ == 0 || !stateKnown_) return std::nullopt;
  // Sent empty rather than not at all: the method must not go on reading the
  // text of the field before this one.
  if (obscured()) return surrounding::SurroundingText{};
  // A composing range the framework set is passed as -1, so its text counts as ordinary text
  // around the caret.
  return surrounding::Around({.text = ed_.utf16Text,
                              .selectionBase = ed_.SelectionBase,
                              .selectionExtent = ed_.SelectionExtent,
                              .preeditBase = composingByIME_ ? ed_.ComposingBase : -1,
                              .preeditExtent = composingByIME_ ? ed_.ComposingExtent : -1});
}

void textinputPlugin::imeDeleteSurrounding(int32_t offset, uint32_t count) {
  internal::assertMainThread();
  if (clientID_ == 0 || !stateKnown_ || obscured()) return;
  const auto ranges = surrounding::Deletion({.text = ed_.utf16Text,
                                             .selectionBase = ed_.SelectionBase,
                                             .selectionExtent = ed_.SelectionExtent,
                                             .preeditBase = composingByIME_ ? ed_.ComposingBase : -1,
                                             .preeditExtent = composingByIME_ ? ed_.ComposingExtent : -1},
                                            offset, count);
  // The ranges are applied in the order given, without shifting them for text already erased, so
  // each has to be right for the text its predecessors leave. Every range becomes a delta of its
  // own, with its own text before.
  for (const auto& [start, end] : ranges) {
    const std::u16string before = clientConf_.EnableDeltaModel ? ed_.utf16Text : std::u16string();
    ed_.utf16Text.erase(start, end - start);
    // What lay after the deleted text moves back with it; what lay in it goes to its start.
    const auto moved = [start, end](int64_t& index) {
      if (index < 0) return;
      const auto at = static_cast<size_t>(index);
      if (at >= end) {
        index -= static_cast<int64_t>(end - start);
      } else if (at > start) {
        index = static_cast<int64_t>(start);
      }
    };
    moved(ed_.SelectionBase);
    moved(ed_.SelectionExtent);
    if (ed_.ComposingBase >= 0) {
      moved(ed_.ComposingBase);
      moved(ed_.ComposingExtent);
    }
    recordDelta(before, static_cast<int64_t>(start), static_cast<int64_t>(end), {});
    imeEdited_ = true;
  }
}

void textinputPlugin::editingStateChanged() const {
  if (context_->editingStateChanged) context_->editingStateChanged();
}

void textinputPlugin::recordDelta(const std::u16string& before, int64_t start, int64_t end,
                                  const std::u16string& text) {
  // This has to come before the comparison: for other clients the callers pass an empty before,
  // and a start beyond its end would make compare throw.
  if (!clientConf_.EnableDeltaModel) return;
  // Text put back as it was is no edit: the framework takes the selection and composing alone.
  if (start >= 0 && before.compare(static_cast<size_t>(start), static_cast<size_t>(end - start), text) == 0) {
    start = end = -1;
  }
  deltas_.push_back({
      .oldText = toUTF8(before),
      .deltaText = start < 0 ? std::string() : toUTF8(text),
      .deltaStart = start,
      .deltaEnd = end,
      .selectionBase = ed_.SelectionBase,
      .selectionExtent = ed_.SelectionExtent,
      .selectionIsDirectional = ed_.SelectionIsDirectional,
      .composingBase = ed_.ComposingBase,
      .composingExtent = ed_.ComposingExtent,
  });
}

// Calling this without pending edits costs nothing and sends nothing, so it may follow any run of
// input method calls.
void textinputPlugin::imeFlush() {
  internal::assertMainThread();
  if (!imeEdited_) return;
  imeEdited_ = false;
  if (clientID_ != 0) updateEditingState();
}

// The shared way out for typed and input method edits. Clearing imeEdited_ here matters when a
// character is typed after a pre-edit: this send already carries both, and a later flush must not
// repeat it.
void textinputPlugin::updateEditingState() {
  imeEdited_ = false;
  ed_.Text = toUTF8(ed_.utf16Text);
  if (clientConf_.EnableDeltaModel) {
    sendDeltas();
    return;
  }
  Json state;
  state["text"] = ed_.Text;
  state["selectionBase"] = ed_.SelectionBase;
  state["selectionExtent"] = ed_.SelectionExtent;
  state["selectionAffinity"] = ed_.SelectionAffinity;
  // Left out, the range is none: states without composing read as they always have.
  if (ed_.ComposingBase >= 0) {
    state["composingBase"] = ed_.ComposingBase;
    state["composingExtent"] = ed_.ComposingExtent;
  }
  DropError(channel_->InvokeMethod("TextInputClient.updateEditingState",
                                   Value(Json::array({clientIDJSON(clientID_), std::move(state)}))),
            "the framework learns of failed sends from the next state");
  editingStateChanged();
}

// With nothing queued it returns without telling the context. Otherwise the edits go out in one
// message, oldest first, because each delta's oldText is the text the one before it produced.
void textinputPlugin::sendDeltas() {
  if (deltas_.empty()) return;
  Json deltas = Json::array();
  for (const editingDelta& delta : deltas_) {
    // The affinity comes from ed_ rather than the delta, as the edits made here do not change it.
    deltas.push_back({
        {"oldText", delta.oldText},
        {"deltaText", delta.deltaText},
        {"deltaStart", delta.deltaStart},
        {"deltaEnd", delta.deltaEnd},
        {"selectionBase", delta.selectionBase},
        {"selectionExtent", delta.selectionExtent},
        {"selectionAffinity", ed_.SelectionAffinity},
        {"selectionIsDirectional", delta.selectionIsDirectional},
        {"composingBase", delta.composingBase},
        {"composingExtent", delta.composingExtent},
    });
  }
  // Emptied before the send and whatever its outcome, so the next edit does not carry these deltas
  // a second time.
  deltas_.clear();
  DropError(channel_->InvokeMethod("TextInputClient.updateEditingStateWithDeltas",
                                   Value(Json::array({clientIDJSON(clientID_), {{"deltas", std::move(deltas)}}}))),
            "the framework learns of failed sends from the next state");
  editingStateChanged();
}

// Tells the framework which action Enter stands for; the text copy is not touched here.
void textinputPlugin::performAction(const std::string& action) {
  DropError(
      channel_->InvokeMethod("TextInputClient.performAction", Value(Json::array({clientIDJSON(clientID_), action}))),
      "an action the engine refuses has no one left to act on it");
}

}  // namespace tarnwick

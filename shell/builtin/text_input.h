// The text input plugin: the host side of the framework's text editing protocol on
// "flutter/textinput". It keeps its own copy of the active field's text, applies
// typed characters to it and sends every new state back; Enter, Escape, Home and
// End get their desktop meaning here (Escape only once the framework has left it
// unhandled). Other editing keys (Backspace, arrows, shortcuts) reach the
// framework only through the key-event plugin.
//
// Thread rule: all state lives on the main thread: every handler with state runs
// there, "TextInput.show" / "TextInput.hide" and their keyboard hooks included
// (they focus the input method on the field and off it), and so do both window
// callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/builtin/builtin_context.h"
#include "shell/builtin/surrounding_text.h"
#include "shell/plugin/errors.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/plugin.h"
#include "shell/plugin/value.h"

namespace tarnwick {

struct argSetClientConf {
  struct inputType {
    std::string Name;
  };
  inputType InputType;
  std::string InputAction;
  std::string TextCapitalization;
  // These three describe the client that sends them: a "TextInput.setClient"
  // without them means the framework's defaults, not the previous client's.
  bool ObscureText = false;
  bool EnableIMEPersonalizedLearning = true;
  // The client takes its edits as deltas ("TextInputClient.updateEditingStateWithDeltas").
  bool EnableDeltaModel = false;
};

struct argsEditingState {
  std::string Text;
  // Text in UTF-16, the working copy that edits change; indices count its units.
  std::u16string utf16Text;
  int64_t SelectionBase = 0;
  int64_t SelectionExtent = 0;
  std::string SelectionAffinity;
  bool SelectionIsDirectional = false;
  // The text an input method is composing, in UTF-16 units; -1 for none.
  int64_t ComposingBase = -1;
  int64_t ComposingExtent = -1;
};

class keyeventPlugin;
class navigationPlugin;

class textinputPlugin : public Plugin, public builtinPlugin {
 public:
  // keyEvents sends the synthetic Alt+arrow keys; navigation's channel takes the
  // Escape key's "popRoute".
  textinputPlugin(std::shared_ptr<keyeventPlugin> keyEvents, std::shared_ptr<navigationPlugin> navigation);

  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  void glfwKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
  void glfwCharCallback(GLFWwindow* window, unsigned int codepoint);
  // The framework left a key press unhandled: Escape then asks it to go back a
  // route ("popRoute"). Over a dialog the framework closes the dialog instead,
  // and the page under it stays.
  void unhandledKeyPress(int key);

  // Whether Escape goes back a route (copied), and who is told of the client and
  // the composing rect (read when they change).
  void useContext(const BuiltinContext& context) override;
  std::function<void()> virtualKeyboardShow;
  std::function<void()> virtualKeyboardHide;

  // The input method's pre-edit: it takes the place of the composing text (or
  // the selection) and becomes the composing range, the caret cursor code points
  // into it; an empty one ends the composing.
  void imePreedit(const std::string& utf8, uint32_t cursor);
  // The input method's committed text takes the place of the composing text (or
  // the selection), without its control characters.
  void imeCommit(const std::string& utf8);
  // Sends the state the input method's edits since the last flush made, once:
  // a method clears its pre-edit and then commits, and the field should not
  // show the text without either in between.
  void imeFlush();
  // The input method lets go of the field: its pre-edit stays as typed text,
  // without the composing range, and the field is told so.
  void imeKeepPreedit();
  // What the input method may see of the field: the text around the caret,
  // without the pre-edit. Empty for a password field, whose text stays in the
  // app; none before the framework has given the client's state.
  std::optional<surrounding::SurroundingText> imeSurroundingText() const;
  // The input method deletes count code points from offset code points after the
  // caret, around its pre-edit (see surrounding::Deletion); sent with the next
  // flush. Ignored for a password field: the method never saw its text.
  void imeDeleteSurrounding(int32_t offset, uint32_t count);
  // The platform scancode of a key, for the synthetic arrow events; tests put a table in GLFW's place.
  std::function<int(int key)> keyScancode;

  [[nodiscard]] Expected<plugin::Value> handleSetClient(const plugin::Value& arguments);
  [[nodiscard]] Expected<plugin::Value> handleClearClient(const plugin::Value& arguments);
  // The active field's new configuration, taken as "TextInput.setClient" takes it.
  [[nodiscard]] Expected<plugin::Value> handleUpdateConfig(const plugin::Value& arguments);
  [[nodiscard]] Expected<plugin::Value> handleSetEditingState(const plugin::Value& arguments);
  [[nodiscard]] Expected<plugin::Value> handleSetEditableSizeAndTransform(const plugin::Value& arguments);
  // "TextInput.setMarkedTextRect" (marked) and "TextInput.setCaretRect".
  [[nodiscard]] Expected<plugin::Value> handleSetRect(const plugin::Value& arguments, bool marked);

  // A hot restart: the field the old isolate had attached is gone with it. Main thread.
  void engineRestarting();

  double ClientID() const { return clientID_; }
  const argsEditingState& EditingState() const { return ed_; }

 private:
  void addText(char32_t codepoint);
  bool removeSelectedText();
  // Puts text in place of the composing range (or the selection); gives the range it replaced.
  std::pair<size_t, size_t> replaceComposing(const std::u16string& text);
  // An edit for a client of the delta model: before, with [start, end) replaced
  // by text, leaving the selection and the composing range as they are now.
  // start = end = -1: only the selection or the composing range changed.
  void recordDelta(const std::u16string& before, int64_t start, int64_t end, const std::u16string& text);
  void updateEditingState();
  void sendDeltas();
  bool obscured() const;
  void editingStateChanged() const;
  void performAction(const std::string& action);
  void sendArrow(GLFWwindow* window, int arrowKey, int mods);

  const std::shared_ptr<keyeventPlugin> keyEvents_;
  const std::shared_ptr<navigationPlugin> navigation_;
  bool backOnEscape_ = true;
  const BuiltinContext* context_ = &noBuiltinContext;
  std::shared_ptr<plugin::MethodChannel> channel_;
  double clientID_ = 0;
  argSetClientConf clientConf_;
  argsEditingState ed_;
  bool imeEdited_ = false;
  // The framework has given the state of the client it set last: until then the
  // copy holds the field before it, which is not the input method's to see.
  bool stateKnown_ = false;
  // The composing range is the input method's pre-edit (not one the framework set).
  bool composingByIME_ = false;
  // "TextInput.hide" came for the attached client; "TextInput.show" undoes it.
  bool hidden_ = false;
  struct editingDelta {
    std::string oldText;
    std::string deltaText;
    int64_t deltaStart, deltaEnd;
    int64_t selectionBase, selectionExtent;
    bool selectionIsDirectional;
    int64_t composingBase, composingExtent;
  };
  // The edits of a delta-model client not yet sent, oldest first.
  std::vector<editingDelta> deltas_;
  // The field's local coordinates to the view's, column-major; and the rects in local coordinates.
  std::array<double, 16> transform_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct rect {
    double x = 0, y = 0, width = -1, height = -1;  // a negative size: none
  };
  rect markedRect_;
  rect caretRect_;
  void reportComposingRect();
};

}  // namespace tarnwick

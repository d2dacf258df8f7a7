// What start-up hands the built-in plugins: the pieces of the shell they work
// with, in one object. The application keeps the one context for its life and
// gives it to each built-in that takes one right before that plugin's InitPlugin,
// in the order the built-ins are added.
//
// A built-in reads a piece when it needs it, on the main thread, so the end of
// the run withdraws a piece (sets it to null or empty) before the piece goes,
// and no built-in is left holding it. The fields that another thread needs are
// copied at the hand-over instead, as their comments say.
#pragma once

#include <functional>
#include <string>

#include "shell/builtin/pop.h"

namespace tarnwick {

struct argSetClientConf;
namespace clipboard {
class Clipboard;
}
namespace embedder {
class FlutterEngine;
}
namespace internal::keyboardlayout {
class LayoutSource;
}

struct BuiltinContext {
  // Platform plugin: what "SystemNavigator.pop" does to the window (copied).
  tarnwick::popBehavior popBehavior = PopBehaviorNone;
  // Platform plugin: ends the run as a window-manager close does, with the given
  // process exit status; called from the exit handler's task (copied).
  std::function<void(int exitCode)> exitApplication;
  // Platform plugin: the clipboard; null: the clipboard calls fail.
  clipboard::Clipboard* clipboard = nullptr;

  // Key events: the engine that takes the key data; null: only the raw messages go out.
  embedder::FlutterEngine* engine = nullptr;
  // Key events: the layout in use, which names the keys; null: GLFW's names.
  internal::keyboardlayout::LayoutSource* layouts = nullptr;
  // Key events: told the GLFW key code of a press whose key data the framework
  // reports unhandled.
  std::function<void(int key)> unhandledPress;

  // Text input: whether Escape asks the framework to go back a route (copied).
  bool backOnEscape = true;
  // Text input: told when a text field becomes the client (true) and when it goes
  // (false); also when it is hidden ("TextInput.hide", false) and shown again (true).
  std::function<void(bool attached)> clientAttached;
  // Text input: told the configuration of each new client and each update of it,
  // before the client is attached.
  std::function<void(const argSetClientConf& conf)> clientConfigured;
  // Text input: told when the framework changes the input method's composing
  // range or the text in it (a click elsewhere, a formatter, an action that ends
  // the editing): the method's pre-edit no longer stands for what the field holds.
  std::function<void()> composingCancelled;
  // Text input: told after the field's text or selection may have changed (the
  // framework's state, a state sent to it), so that the input method can be
  // given the text around the caret anew.
  std::function<void()> editingStateChanged;
  // Text input: told where the text being composed is (else the caret), in
  // logical pixels of the view: the rect the framework gives carried through the
  // field's transform.
  std::function<void(double x, double y, double width, double height)> composingRectChanged;

  // Settings: wakes the main loop once the portal's watcher has queued a reading;
  // called on the watcher's thread (copied).
  std::function<void()> wakeMainLoop;

  // Accessibility: where announcements go (their text, and whether assertive); empty: nowhere.
  std::function<void(const std::string& message, bool assertive)> announce;
};

// The context of a built-in that has been given none (a test's plugin): every piece absent.
inline const BuiltinContext noBuiltinContext{};

// A built-in plugin that takes the context. Main thread.
class builtinPlugin {
 public:
  virtual ~builtinPlugin() = default;
  // context outlives the plugin's use of it.
  virtual void useContext(const BuiltinContext& context) = 0;
};

}  // namespace tarnwick

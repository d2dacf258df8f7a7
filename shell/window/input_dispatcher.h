// The main window's input dispatcher: owns the GLFW callbacks of the main window
// and passes each event on to whoever takes it, in a fixed order: the window
// manager (metrics and pointer events), the input method (keys, first), the key
// and text input plugins, the lifecycle plugin, the screen readers' bridge
// (focus) and the plugins that asked for the window's events.
//
// GLFW callbacks are plain functions: they find the dispatcher through the
// window's user pointer, a WindowUserData. Its first field is the engine cell,
// so the same address serves the engine as its user data and the window manager
// as the cell it reads the engine from.
//
// Thread rule: main thread only (start-up, the end and GLFW's callbacks).
#pragma once

#include <functional>

struct GLFWwindow;

namespace tarnwick {

class WindowManager;
class WindowEventListeners;
class keyeventPlugin;
class lifecyclePlugin;
class textinputPlugin;
namespace embedder {
class FlutterEngine;
}
namespace ime {
class InputMethod;
}
namespace accessibility {
class Bridge;
}

namespace window {

class InputDispatcher;

// What the main window's user pointer points at.
struct WindowUserData {
  // The engine cell: the engine record's address while the engine runs, else null.
  embedder::FlutterEngine* flutterEnginePointer = nullptr;
  // Set once the callbacks are installed.
  InputDispatcher* input = nullptr;
};

// Where the window's events go, besides the input method and the bridge. Not owned:
// each outlives the window.
struct InputReceivers {
  WindowManager* windowManager = nullptr;
  keyeventPlugin* keyEvents = nullptr;
  textinputPlugin* textInput = nullptr;
  lifecyclePlugin* lifecycle = nullptr;
  WindowEventListeners* listeners = nullptr;
  // The configuration's pixels per scroll notch.
  double scrollAmount = 0;
  // The window moved on the screen.
  std::function<void()> moved;
};

class InputDispatcher {
 public:
  // Installs every callback of window; data is already the window's user pointer
  // (the engine cell's step sets it) and outlives the window.
  void Install(GLFWwindow* window, WindowUserData& data, InputReceivers receivers);

  // The input method keys go to first; null when none runs, and once it has gone.
  void UseInputMethod(ime::InputMethod* method) { inputMethod_ = method; }
  // The screen readers' bridge, told of the focus; null when none runs, and once it has gone.
  void UseAccessibility(accessibility::Bridge* bridge) { accessibility_ = bridge; }

  // A key and a character of the main window on their way to the framework,
  // after the input method (if any) has left them.
  void DeliverKey(GLFWwindow* window, int key, int scancode, int action, int mods);
  void DeliverChar(GLFWwindow* window, unsigned int codepoint);

 private:
  static InputDispatcher& of(GLFWwindow* window);

  InputReceivers receivers_;
  ime::InputMethod* inputMethod_ = nullptr;
  accessibility::Bridge* accessibility_ = nullptr;
};

}  // namespace window
}  // namespace tarnwick

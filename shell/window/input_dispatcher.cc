/*
 * Install registers lambdas without captures, since GLFW takes plain function pointers, and each
 * finds its dispatcher again through of. Mouse events reach the window manager before the
 * listeners, so the engine is sent an event before plugins hear of it. Keys and characters take
 * one of two routes: to the input method when one is set, or straight to DeliverKey and
 * DeliverChar. The input method and the bridge may be null and are checked at each event; the
 * other receivers are used unchecked and must be set when Install is called.
 */
#include "shell/window/input_dispatcher.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "shell/accessibility/bridge.h"
#include "shell/builtin/key_events.h"
#include "shell/builtin/lifecycle.h"
#include "shell/builtin/text_input.h"
#include "shell/ime/input_method.h"
#include "shell/internal/glfw_binding.h"
#include "shell/window/glfw.h"
#include "shell/window/window_events.h"

namespace tarnwick::window {

using internal::glfw::Call;

// The engine and the window manager read the user pointer as the engine cell itself.
static_assert(std::is_standard_layout_v<WindowUserData> && offsetof(WindowUserData, flutterEnginePointer) == 0);

// Needs the user pointer and its input field to be set, as neither is checked.
InputDispatcher& InputDispatcher::of(GLFWwindow* window) {
  return *static_cast<WindowUserData*>(Call(glfwGetWindowUserPointer, window))->input;
}

void InputDispatcher::Install(GLFWwindow* window, WindowUserData& data, InputReceivers receivers) {
  // Both assignments come before the first callback is registered, because a callback reaches
  // receivers_ through data.input.
  receivers_ = std::move(receivers);
  data.input = this;

  Call(glfwSetWindowRefreshCallback, window,
       [](GLFWwindow* w) { of(w).receivers_.windowManager->glfwRefreshCallback(w); });
  // The receivers' moved must hold a function: calling an empty std::function throws.
  Call(glfwSetWindowPosCallback, window, [](GLFWwindow* w, int, int) { of(w).receivers_.moved(); });
  // The reported scales are ignored; the refresh handler works the pixel ratio out again and sends
  // it.
  Call(glfwSetWindowContentScaleCallback, window,
       [](GLFWwindow* w, float, float) { of(w).receivers_.windowManager->glfwRefreshCallback(w); });
  Call(glfwSetKeyCallback, window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    InputDispatcher& input = of(w);
    if (input.inputMethod_ != nullptr) {
      // The key goes to the input method alone; this callback does not deliver it as well, or the
      // framework could see it twice.
      input.inputMethod_->Key(key, scancode, action, mods);
    } else {
      input.DeliverKey(w, key, scancode, action, mods);
    }
  });
  Call(glfwSetCharCallback, window, [](GLFWwindow* w, unsigned int codepoint) {
    InputDispatcher& input = of(w);
    // Unlike Key, Char answers at once: true means the character is taken and goes no further,
    // false lets it continue to DeliverChar.
    if (input.inputMethod_ != nullptr && input.inputMethod_->Char(codepoint)) return;
    input.DeliverChar(w, codepoint);
  });
  Call(glfwSetWindowIconifyCallback, window,
       [](GLFWwindow* w, int iconified) { of(w).receivers_.lifecycle->glfwIconifyCallback(w, iconified); });
  Call(glfwSetCursorEnterCallback, window, [](GLFWwindow* w, int entered) {
    const InputReceivers& to = of(w).receivers_;
    to.windowManager->glfwCursorEnterCallback(w, entered == GLFW_TRUE);
    to.listeners->CursorEnter(entered == GLFW_TRUE);
  });
  Call(glfwSetCursorPosCallback, window, [](GLFWwindow* w, double x, double y) {
    const InputReceivers& to = of(w).receivers_;
    to.windowManager->glfwCursorPosCallback(w, x, y);
    to.listeners->CursorPos(x, y);
  });
  Call(glfwSetMouseButtonCallback, window, [](GLFWwindow* w, int button, int action, int mods) {
    const InputReceivers& to = of(w).receivers_;
    to.windowManager->glfwMouseButtonCallback(w, button, action, mods);
    to.listeners->MouseButton(button, action, mods);
  });
  Call(glfwSetScrollCallback, window, [](GLFWwindow* w, double xoff, double yoff) {
    const InputReceivers& to = of(w).receivers_;
    // Plugins get GLFW's raw offsets, the engine scaled ones: with a scrollAmount of 100, a yoff
    // of 1 becomes a delta of -100 in Pointer::Scroll, while the listeners see 1.
    to.windowManager->glfwScrollCallback(w, xoff, yoff, to.scrollAmount);
    to.listeners->Scroll(xoff, yoff);
  });
  // The shell itself sends metrics from the refresh callback; focus and size
  // are for the bridge, the input method and the plugins.
  Call(glfwSetWindowFocusCallback, window, [](GLFWwindow* w, int focused) {
    InputDispatcher& input = of(w);
    if (input.accessibility_ != nullptr) input.accessibility_->WindowFocus(focused == GLFW_TRUE);
    if (input.inputMethod_ != nullptr) input.inputMethod_->SetWindowFocus(focused == GLFW_TRUE);
    input.receivers_.listeners->Focus(focused == GLFW_TRUE);
  });
  // These are screen coordinates, not framebuffer pixels, so they can differ from the size in the
  // window metrics.
  Call(glfwSetWindowSizeCallback, window,
       [](GLFWwindow* w, int width, int height) { of(w).receivers_.listeners->Size(width, height); });
}

// A key held in keyEvents is let go by its character, in DeliverChar, or by the next key event of
// whatever action, here. Flushing first keeps the order: if key A is still held when B arrives, A
// goes out before text input or a plugin hears of B.
void InputDispatcher::DeliverKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
  // A key still held for its character goes before anything this one does.
  receivers_.keyEvents->flushHeldKey();
  receivers_.textInput->glfwKeyCallback(window, key, scancode, action, mods);
  receivers_.keyEvents->sendKeyEvent(window, key, scancode, action, mods);
  receivers_.listeners->Key(key, scancode, action, mods);
}

void InputDispatcher::DeliverChar(GLFWwindow* window, unsigned int codepoint) {
  // The key goes out before the text it typed, as it would without the hold.
  receivers_.keyEvents->glfwCharCallback(window, codepoint);
  receivers_.textInput->glfwCharCallback(window, codepoint);
  receivers_.listeners->Char(codepoint);
}

}  // namespace tarnwick::window

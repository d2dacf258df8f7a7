// The list of plugins that asked for the main window's events, and the one place
// that passes each event on to them, in the order they were added.
//
// Thread rule: main thread only, like the window callbacks that call it.
#pragma once

#include <memory>
#include <vector>

#include "shell/plugin/plugin.h"

namespace tarnwick {

class WindowEventListeners {
 public:
  // Start-up adds the plugins in plugin order.
  void Add(std::shared_ptr<PluginWindowEvents> listener);

  void Key(int key, int scancode, int action, int mods);
  void Char(unsigned int codepoint);
  void CursorEnter(bool entered);
  void CursorPos(double x, double y);
  void MouseButton(int button, int action, int mods);
  void Scroll(double xoffset, double yoffset);
  void Focus(bool focused);
  void Size(int width, int height);

 private:
  // Calls deliver on every listener; an escaping exception is logged with a stack
  // trace and stops only that listener's call: it must not unwind through GLFW.
  template <class F>
  void each(const char* event, const F& deliver);

  std::vector<std::shared_ptr<PluginWindowEvents>> listeners_;
};

}  // namespace tarnwick

// The text input plugin: the host side of the framework's text editing protocol on
// "flutter/textinput". It keeps its own copy of the active field's text, applies
// typed characters to it and sends every new state back; Enter, Escape, Home and
// End get their desktop meaning here. Other editing keys (Backspace, arrows,
// shortcuts) reach the framework only as raw key events.
//
// Thread rule: all state lives on the main thread: the stateful handlers are
// main-thread handlers and both window callbacks run there.
#pragma once

#include <functional>
#include <memory>

#include "shell/plugin/method_channel.h"
#include "shell/plugins.h"

namespace tarnwick {

class textinputPlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  void glfwKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
  void glfwCharCallback(GLFWwindow* window, unsigned int codepoint);

  // Escape asks the framework to go back a route; start-up copies it from the configuration.
  bool backOnEscape = true;
  std::function<void()> virtualKeyboardShow;
  std::function<void()> virtualKeyboardHide;
};

inline const std::shared_ptr<textinputPlugin> defaultTextinputPlugin = std::make_shared<textinputPlugin>();

}  // namespace tarnwick

// The key-event plugin: forwards every key press, repeat and release of the main
// window to the framework as a raw key event on "flutter/keyevent". It sets no
// handler on the channel, so messages from the framework there are answered empty.
//
// Thread rule: InitPlugin and sendKeyEvent run on the main thread.
#pragma once

#include <memory>

#include "shell/internal/keyboard.h"
#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/value.h"
#include "shell/plugins.h"

namespace tarnwick {

class keyeventPlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  // Normalises one GLFW key callback and sends it; failures are printed, not returned.
  void sendKeyEvent(GLFWwindow* window, int key, int scancode, int action, int mods);

  std::shared_ptr<plugin::BasicMessageChannel> channel;
  // Where key names come from; tests put a table in GLFW's place.
  internal::keyboard::KeyNameFunc keyName = internal::keyboard::glfwKeyName;
};

inline const std::shared_ptr<keyeventPlugin> defaultKeyeventsPlugin = std::make_shared<keyeventPlugin>();

// The JSON object of one event: keys in the record's order, the optional ones left
// out when empty or zero.
plugin::Json keyEventJSON(const internal::keyboard::Event& event);

}  // namespace tarnwick

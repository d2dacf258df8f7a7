// The key-event plugin: forwards every key press, repeat and release of the main
// window to the framework as a raw key event on "flutter/keyevent". It sets no
// handler on the channel, so messages from the framework there are not answered.
//
// Thread rule: InitPlugin and sendKeyEvent run on the main thread.
#pragma once

#include <memory>

#include "shell/plugin/basic_message_channel.h"
#include "shell/plugins.h"

namespace tarnwick {

class keyeventPlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  // Normalises one GLFW key callback and sends it; failures are printed, not returned.
  void sendKeyEvent(GLFWwindow* window, int key, int scancode, int action, int mods);

  std::shared_ptr<plugin::BasicMessageChannel> channel;
};

inline const std::shared_ptr<keyeventPlugin> defaultKeyeventsPlugin = std::make_shared<keyeventPlugin>();

}  // namespace tarnwick

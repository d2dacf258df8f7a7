// The lifecycle plugin: tells the framework on "flutter/lifecycle" when the main
// window is iconified ("AppLifecycleState.paused") or restored ("AppLifecycleState.resumed").
// It reports no other window event and sends no state at start-up or shutdown;
// messages from the framework on the channel are answered empty (not handled).
//
// Thread rule: InitPlugin and glfwIconifyCallback run on the main thread.
#pragma once

#include <memory>

#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

class lifecyclePlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  // The main window's GLFW iconify callback; a failed send is printed, not returned.
  void glfwIconifyCallback(GLFWwindow* window, int iconified);

  std::shared_ptr<plugin::BasicMessageChannel> channel;
};

}  // namespace tarnwick

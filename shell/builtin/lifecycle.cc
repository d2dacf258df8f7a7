/*
 * Maps the window's iconify flag to one of two state strings and sends it over the channel made in
 * InitPlugin.
 */
#include "shell/builtin/lifecycle.h"

#include <string>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/plugin/string_codec.h"

namespace tarnwick {

Error lifecyclePlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/lifecycle",
                                                                plugin::StringCodec::Shared());
  return {};
}

void lifecyclePlugin::glfwIconifyCallback(GLFWwindow*, int iconified) {
  internal::assertMainThread();
  const std::string state = iconified ? "AppLifecycleState.paused" : "AppLifecycleState.resumed";
  // The channel is null until InitPlugin has run; an earlier callback then produces an error that
  // is printed below, rather than a call through a null pointer.
  Error err = channel ? channel->Send(plugin::Value(state)) : Error("the lifecycle plugin is not initialized");
  if (err) internal::log::Printf("Failed to send lifecycle event {}: {}", state, err.Text());
}

}  // namespace tarnwick

// The interfaces a plugin implements to be added to the shell.
//
// Start-up calls InitPlugin with the messenger, then InitPluginGLFW when the
// plugin offers it, then InitPluginTexture when it offers that, all on the main
// thread after the engine has started and before the main loop runs.
#pragma once

#include "shell/internal/errors.h"
#include "shell/plugin/binary_messenger.h"

struct GLFWwindow;

namespace tarnwick {

class TextureRegistry;

class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual Error InitPlugin(plugin::BinaryMessenger& messenger) = 0;
};

class PluginGLFW : public virtual Plugin {
 public:
  [[nodiscard]] virtual Error InitPluginGLFW(GLFWwindow* window) = 0;
};

class PluginTexture : public virtual Plugin {
 public:
  [[nodiscard]] virtual Error InitPluginTexture(TextureRegistry& registry) = 0;
};

}  // namespace tarnwick

// The interfaces a plugin implements to be added to the shell.
//
// Start-up calls InitPlugin with the messenger, then InitPluginGLFW when the
// plugin offers it, then InitPluginTexture when it offers that, all on the main
// thread after the engine has started and before the main loop runs. A plugin
// that offers PluginWindowEvents gets the main window's input events from then
// on. At the end of the run a plugin that offers PluginShutdown gets
// ShutdownPlugin.
#pragma once

#include "shell/plugin/binary_messenger.h"
#include "shell/plugin/errors.h"
#include "shell/plugin/texture_registrar.h"

struct GLFWwindow;

namespace tarnwick {

class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual Error InitPlugin(plugin::BinaryMessenger& messenger) = 0;
};

class PluginGLFW : public virtual Plugin {
 public:
  [[nodiscard]] virtual Error InitPluginGLFW(GLFWwindow* window) = 0;
};

// The main window's events, passed on by the shell's own window callbacks after
// the shell has handled them, to each plugin that offers this interface, in the
// order the plugins were added. A plugin must not set GLFW callbacks of its own
// on the main window: GLFW keeps one per window, so it would silently replace
// the shell's. Codes (key, action, modifier bits, mouse button) are GLFW's;
// positions are in screen coordinates. Every callback runs on the main thread;
// an exception escaping one is logged and the next plugin still gets the event.
class PluginWindowEvents : public virtual Plugin {
 public:
  virtual void OnKey(int /*key*/, int /*scancode*/, int /*action*/, int /*mods*/) {}
  // A typed character, as a Unicode code point.
  virtual void OnChar(unsigned int /*codepoint*/) {}
  virtual void OnCursorEnter(bool /*entered*/) {}
  virtual void OnCursorPos(double /*x*/, double /*y*/) {}
  virtual void OnMouseButton(int /*button*/, int /*action*/, int /*mods*/) {}
  // GLFW's wheel offsets, before the shell's scroll amount.
  virtual void OnScroll(double /*xoffset*/, double /*yoffset*/) {}
  virtual void OnFocus(bool /*focused*/) {}
  // The window's new size in screen coordinates.
  virtual void OnSize(int /*width*/, int /*height*/) {}
};

class PluginTexture : public virtual Plugin {
 public:
  [[nodiscard]] virtual Error InitPluginTexture(TextureRegistrar& registry) = 0;
};

// The end of the run, for a plugin that owns something to stop: a device to
// close, a file to flush, threads to join. ShutdownPlugin runs once, on the main
// thread, for each plugin whose initialisation succeeded (also when a later
// plugin's failed), in reverse order of addition: after the engine has shut
// down and the main loop has stopped taking work, and before the main window
// is destroyed, so a PluginGLFW may still use it there.
//
// From then on nothing waits for the main loop: Send, InvokeMethod and the
// texture calls give the "engine not running" error at once, sends that give
// no result are dropped, and no reply or callback comes any more. So a thread
// that is still handing work over is not stuck, and ShutdownPlugin may join it.
// The plugin must have joined its threads when ShutdownPlugin returns, and must
// not use its channels or the texture registry once Run has returned.
class PluginShutdown : public virtual Plugin {
 public:
  virtual void ShutdownPlugin() = 0;
};

// A hot restart, which a developer asks of a debug engine (the flutter tool's
// "R"): the Dart isolate is replaced and everything Dart had set up is gone.
// OnHotRestart runs on the main thread, for each initialised plugin in order of
// addition, after the shell has dropped what the old isolate set up of its own
// (the text client, the held keys) and before the new isolate runs. Channels
// and textures stay registered: the new isolate talks to the same ones.
class PluginHotRestart : public virtual Plugin {
 public:
  virtual void OnHotRestart() = 0;
};

}  // namespace tarnwick

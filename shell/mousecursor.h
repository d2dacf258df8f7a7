// The mouse cursor plugin: answers "activateSystemCursor" on "flutter/mousecursor"
// by showing the matching GLFW standard cursor on the main window (hand, I-beam or
// the default arrow) or by hiding the pointer. Custom cursor images and the other
// system cursor kinds of the framework are refused with an error.
//
// Thread rule: everything runs on the main thread, where GLFW wants its cursor calls.
#pragma once

#include <memory>

#include "shell/internal/errors.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/value.h"
#include "shell/plugins.h"

struct GLFWcursor;

namespace tarnwick {

// The cursor calls of the plugin, so that its order of operations can be checked
// against a fake. Arguments are GLFW's own constants. Failures of the window system
// are thrown (internal::glfw::GlfwError) and caught at the method-call boundary.
class cursorWindow {
 public:
  virtual ~cursorWindow() = default;
  // glfwSetInputMode(window, GLFW_CURSOR, mode)
  virtual void SetInputMode(int mode) = 0;
  virtual GLFWcursor* CreateStandardCursor(int shape) = 0;
  // null restores the default arrow.
  virtual void SetCursor(GLFWcursor* cursor) = 0;
  virtual void DestroyCursor(GLFWcursor* cursor) = 0;
};

// The cursor calls on a GLFW window.
std::unique_ptr<cursorWindow> newGLFWCursorWindow(GLFWwindow* window);

class mousecursorPlugin : public PluginGLFW {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;
  [[nodiscard]] Error InitPluginGLFW(GLFWwindow* window) override;
  // Uses the given cursor calls instead of GLFW's.
  void useWindow(std::unique_ptr<cursorWindow> window);

  // arguments: a standard-codec map whose "kind" names the cursor; other entries are ignored.
  [[nodiscard]] Expected<plugin::Value> handleActivateSystemCursor(const plugin::Value& arguments);

  // The cursor object this plugin created and set last; null while the default
  // arrow is shown. Left to glfwTerminate at the end, which frees every cursor.
  GLFWcursor* lastCursor = nullptr;

 private:
  std::shared_ptr<plugin::MethodChannel> channel_;
  std::unique_ptr<cursorWindow> window_;
};

inline const std::shared_ptr<mousecursorPlugin> defaultMousecursorPlugin = std::make_shared<mousecursorPlugin>();

}  // namespace tarnwick

// The mouse cursor plugin: answers "activateSystemCursor" on "flutter/mousecursor"
// by showing the framework's system cursor kinds on the main window: the default
// arrow, the GLFW hand and I-beam, a hidden pointer, and the cursors of the user's
// X cursor theme for the other kinds (resize, busy, help, zoom...), with the nearest
// GLFW standard shape where the theme has none. Custom cursor images and kinds the
// framework does not define are refused with an error.
//
// Thread rule: everything runs on the main thread, where GLFW wants its cursor calls.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "shell/plugin/errors.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/plugin.h"
#include "shell/plugin/value.h"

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
  // A cursor from the user's X cursor theme under the first of names it has; null when it has none.
  virtual GLFWcursor* CreateThemeCursor(std::span<const std::string_view> names) = 0;
  // null restores the default arrow.
  virtual void SetCursor(GLFWcursor* cursor) = 0;
  virtual void DestroyCursor(GLFWcursor* cursor) = 0;
};

// The cursor calls on a GLFW window.
std::unique_ptr<cursorWindow> newGLFWCursorWindow(GLFWwindow* window);

// A kind shown from the cursor theme: its freedesktop (CSS) name there, then an
// older X name where themes have one, and the GLFW standard shape shown when the
// theme has neither.
struct themeCursorKind {
  std::string_view kind;
  std::array<std::string_view, 2> names;  // an unused second name is empty
  int fallbackShape;

  // The names to try, in order.
  std::span<const std::string_view> Names() const { return {names.data(), names[1].empty() ? 1u : 2u}; }
};

inline constexpr size_t themeCursorKindCount = 29;

// The framework's kinds that come from the cursor theme, in a fixed order.
std::span<const themeCursorKind> themeCursorKinds();

// The position of kind in themeCursorKinds(); none for the kinds shown otherwise and for unknown ones.
std::optional<size_t> themeCursorIndex(std::string_view kind);

// Destroys a cursor through the calls that made it.
struct cursorDestroyer {
  cursorWindow* window = nullptr;
  void operator()(GLFWcursor* cursor) const { window->DestroyCursor(cursor); }
};

class mousecursorPlugin : public PluginGLFW, public PluginShutdown {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;
  [[nodiscard]] Error InitPluginGLFW(GLFWwindow* window) override;
  // Releases the cursors (releaseCursors): GLFW objects, which must go before GLFW does.
  void ShutdownPlugin() override { releaseCursors(); }
  // Uses the given cursor calls instead of GLFW's; the theme cursors made through the old ones are destroyed.
  void useWindow(std::unique_ptr<cursorWindow> window);
  // Destroys the theme cursors and the last hand or I-beam, whose GLFW objects must
  // go before GLFW is terminated. A window showing one falls back to the default arrow.
  void releaseCursors();

  // arguments: a standard-codec map whose "kind" names the cursor; other entries are ignored.
  [[nodiscard]] Expected<plugin::Value> handleActivateSystemCursor(const plugin::Value& arguments);

  // The hand or I-beam cursor this plugin created and set last; null while another
  // cursor is shown.
  GLFWcursor* lastCursor() const { return lastCursor_.get(); }

 private:
  using keptCursor = std::unique_ptr<GLFWcursor, cursorDestroyer>;

  // The theme cursor of the kind at index, made on its first request and kept for the run.
  GLFWcursor* themeCursor(size_t index);

  std::shared_ptr<plugin::MethodChannel> channel_;
  std::unique_ptr<cursorWindow> window_;
  // Declared after window_, so they are destroyed while the calls that made them still exist.
  std::array<keptCursor, themeCursorKindCount> themeCursors_;
  keptCursor lastCursor_;
};

}  // namespace tarnwick

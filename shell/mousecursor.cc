#include "shell/mousecursor.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/internal/glfw_binding.h"
#include "shell/plugin/standard_method_codec.h"

namespace tarnwick {
namespace {

using plugin::Value;

class glfwCursorWindow : public cursorWindow {
 public:
  explicit glfwCursorWindow(GLFWwindow* window) : window_(window) {}

  void SetInputMode(int mode) override { internal::glfw::Call(glfwSetInputMode, window_, GLFW_CURSOR, mode); }
  GLFWcursor* CreateStandardCursor(int shape) override { return internal::glfw::Call(glfwCreateStandardCursor, shape); }
  void SetCursor(GLFWcursor* cursor) override { internal::glfw::Call(glfwSetCursor, window_, cursor); }
  void DestroyCursor(GLFWcursor* cursor) override { internal::glfw::Call(glfwDestroyCursor, cursor); }

 private:
  GLFWwindow* window_;
};

// What a kind shows: the default arrow (no shape) or a standard cursor of that shape.
struct cursorChoice {
  std::optional<int> shape;
};

std::optional<cursorChoice> chooseCursor(std::string_view kind) {
  if (kind == "none" || kind == "basic" || kind == "forbidden" || kind == "grab" || kind == "grabbing") {
    return cursorChoice{};
  }
  if (kind == "click") return cursorChoice{GLFW_HAND_CURSOR};
  if (kind == "text") return cursorChoice{GLFW_IBEAM_CURSOR};
  return std::nullopt;
}

// The kind as received, for the failure text; a kind that is no string shows its type.
std::string describeKind(const Value& kind) {
  if (kind.Is<std::string>()) return kind.As<std::string>();
  return "(" + kind.TypeName() + ")";
}

}  // namespace

std::unique_ptr<cursorWindow> newGLFWCursorWindow(GLFWwindow* window) {
  return std::make_unique<glfwCursorWindow>(window);
}

Error mousecursorPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  channel_ =
      plugin::MethodChannel::NewMethodChannel(messenger, "flutter/mousecursor", plugin::StandardMethodCodec::Shared());
  // The plugin owns its channel, and the built-in instance lives as long as the process: the handler may hold `this`.
  channel_->HandleFuncSync("activateSystemCursor",
                           [this](const Value& arguments) { return handleActivateSystemCursor(arguments); });
  return {};
}

Error mousecursorPlugin::InitPluginGLFW(GLFWwindow* window) {
  useWindow(newGLFWCursorWindow(window));
  return {};
}

void mousecursorPlugin::useWindow(std::unique_ptr<cursorWindow> window) {
  window_ = std::move(window);
}

Expected<Value> mousecursorPlugin::handleActivateSystemCursor(const Value& arguments) {
  const auto& request = arguments.As<plugin::ValueMap>();
  if (!window_) return Fail("the mouse cursor plugin has no window yet");
  auto entry = request.find(Value("kind"));
  const Value kind = entry != request.end() ? entry->second : Value();
  const bool isString = kind.Is<std::string>();

  // Visibility first, for every request: a refused kind must not leave the pointer hidden.
  const bool hide = isString && kind.As<std::string>() == "none";
  window_->SetInputMode(hide ? GLFW_CURSOR_HIDDEN : GLFW_CURSOR_NORMAL);

  auto choice = isString ? chooseCursor(kind.As<std::string>()) : std::nullopt;
  if (!choice) return Fail("cursor kind " + describeKind(kind) + " not implemented");

  GLFWcursor* cursor = choice->shape ? window_->CreateStandardCursor(*choice->shape) : nullptr;
  // The new cursor is on the window before the old one goes, so the window never holds a destroyed cursor.
  window_->SetCursor(cursor);
  if (lastCursor != nullptr) window_->DestroyCursor(lastCursor);
  lastCursor = cursor;
  return Value();
}

}  // namespace tarnwick

#include "shell/builtin/mousecursor.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <string>
#include <utility>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/xcursor.h"
#include "shell/plugin/standard_method_codec.h"

// Last: it brings in Xlib, whose macros must not reach the headers above.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace tarnwick {
namespace {

using plugin::Value;

// The X core cursor each GLFW standard shape is made from, under which themes keep its picture.
std::string_view standardCursorName(int shape) {
  switch (shape) {
    case GLFW_ARROW_CURSOR:
      return "left_ptr";
    case GLFW_IBEAM_CURSOR:
      return "xterm";
    case GLFW_CROSSHAIR_CURSOR:
      return "crosshair";
    case GLFW_HAND_CURSOR:
      return "hand2";
    case GLFW_HRESIZE_CURSOR:
      return "sb_h_double_arrow";
    case GLFW_VRESIZE_CURSOR:
      return "sb_v_double_arrow";
    default:
      return {};
  }
}

class glfwCursorWindow : public cursorWindow {
 public:
  explicit glfwCursorWindow(GLFWwindow* window) : window_(window) {}

  void SetInputMode(int mode) override { internal::glfw::Call(glfwSetInputMode, window_, GLFW_CURSOR, mode); }
  // GLFW makes its standard cursors from X's core cursor font, and Xlib then has
  // libXcursor look the shape up in the theme, opening its files itself. The
  // theme's picture is looked up here instead, where no file can block; without
  // one the core cursor is made from the font alone.
  GLFWcursor* CreateStandardCursor(int shape) override {
    const std::string_view name = standardCursorName(shape);
    if (GLFWcursor* themed = name.empty() ? nullptr : CreateThemeCursor(std::span(&name, 1))) return themed;
    internal::xcursor::CoreCursorsOnly coreOnly(internal::glfw::Call(glfwGetX11Display));
    return internal::glfw::Call(glfwCreateStandardCursor, shape);
  }
  GLFWcursor* CreateThemeCursor(std::span<const std::string_view> names) override {
    auto image = internal::xcursor::LoadThemeCursor(internal::glfw::Call(glfwGetX11Display), names);
    if (!image) return nullptr;
    GLFWimage picture{image->width, image->height, image->rgba.data()};
    return internal::glfw::Call(glfwCreateCursor, &picture, image->xhot, image->yhot);
  }
  void SetCursor(GLFWcursor* cursor) override { internal::glfw::Call(glfwSetCursor, window_, cursor); }
  void DestroyCursor(GLFWcursor* cursor) override { internal::glfw::Call(glfwDestroyCursor, cursor); }

 private:
  GLFWwindow* window_;
};

// GLFW 3.3 has six standard shapes; each theme kind falls back to the one closest in meaning.
constexpr std::array<themeCursorKind, themeCursorKindCount> themeKinds{{
    {"wait", {"wait", "watch"}, GLFW_ARROW_CURSOR},
    {"progress", {"progress", "left_ptr_watch"}, GLFW_ARROW_CURSOR},
    {"help", {"help", "question_arrow"}, GLFW_ARROW_CURSOR},
    {"move", {"move", "fleur"}, GLFW_CROSSHAIR_CURSOR},
    {"precise", {"crosshair"}, GLFW_CROSSHAIR_CURSOR},
    {"contextMenu", {"context-menu"}, GLFW_ARROW_CURSOR},
    {"cell", {"cell"}, GLFW_CROSSHAIR_CURSOR},
    {"verticalText", {"vertical-text"}, GLFW_IBEAM_CURSOR},
    {"alias", {"alias"}, GLFW_ARROW_CURSOR},
    {"copy", {"copy"}, GLFW_ARROW_CURSOR},
    {"noDrop", {"no-drop"}, GLFW_ARROW_CURSOR},
    {"allScroll", {"all-scroll"}, GLFW_CROSSHAIR_CURSOR},
    {"zoomIn", {"zoom-in"}, GLFW_ARROW_CURSOR},
    {"zoomOut", {"zoom-out"}, GLFW_ARROW_CURSOR},
    {"disappearing", {"default"}, GLFW_ARROW_CURSOR},
    {"resizeColumn", {"col-resize"}, GLFW_HRESIZE_CURSOR},
    {"resizeRow", {"row-resize"}, GLFW_VRESIZE_CURSOR},
    {"resizeUp", {"n-resize"}, GLFW_VRESIZE_CURSOR},
    {"resizeDown", {"s-resize"}, GLFW_VRESIZE_CURSOR},
    {"resizeLeft", {"w-resize"}, GLFW_HRESIZE_CURSOR},
    {"resizeRight", {"e-resize"}, GLFW_HRESIZE_CURSOR},
    {"resizeUpLeft", {"nw-resize"}, GLFW_ARROW_CURSOR},
    {"resizeUpRight", {"ne-resize"}, GLFW_ARROW_CURSOR},
    {"resizeDownLeft", {"sw-resize"}, GLFW_ARROW_CURSOR},
    {"resizeDownRight", {"se-resize"}, GLFW_ARROW_CURSOR},
    {"resizeUpDown", {"ns-resize", "sb_v_double_arrow"}, GLFW_VRESIZE_CURSOR},
    {"resizeLeftRight", {"ew-resize", "sb_h_double_arrow"}, GLFW_HRESIZE_CURSOR},
    {"resizeUpLeftDownRight", {"nwse-resize", "bd_double_arrow"}, GLFW_ARROW_CURSOR},
    {"resizeUpRightDownLeft", {"nesw-resize", "fd_double_arrow"}, GLFW_ARROW_CURSOR},
}};

// What a kind that is not a theme kind shows: the default arrow (no shape) or a new standard cursor of that shape.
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

std::span<const themeCursorKind> themeCursorKinds() {
  return themeKinds;
}

std::optional<size_t> themeCursorIndex(std::string_view kind) {
  auto found = std::find_if(themeKinds.begin(), themeKinds.end(), [&](const auto& k) { return k.kind == kind; });
  if (found == themeKinds.end()) return std::nullopt;
  return static_cast<size_t>(found - themeKinds.begin());
}

std::unique_ptr<cursorWindow> newGLFWCursorWindow(GLFWwindow* window) {
  return std::make_unique<glfwCursorWindow>(window);
}

Error mousecursorPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel_ =
      plugin::MethodChannel::NewMethodChannel(messenger, "flutter/mousecursor", plugin::StandardMethodCodec::Shared());
  // The plugin owns its channel, and the built-in instance lives as long as the process: the handler may hold `this`.
  channel_->HandleFuncSync("activateSystemCursor",
                           [this](const Value& arguments) { return handleActivateSystemCursor(arguments); });
  return {};
}

Error mousecursorPlugin::InitPluginGLFW(GLFWwindow* window) {
  internal::assertMainThread();
  useWindow(newGLFWCursorWindow(window));
  return {};
}

void mousecursorPlugin::useWindow(std::unique_ptr<cursorWindow> window) {
  internal::assertMainThread();
  releaseCursors();
  window_ = std::move(window);
}

void mousecursorPlugin::releaseCursors() {
  internal::assertMainThread();
  for (keptCursor& cursor : themeCursors_) cursor.reset();
  lastCursor_.reset();
}

GLFWcursor* mousecursorPlugin::themeCursor(size_t index) {
  keptCursor& kept = themeCursors_.at(index);
  if (!kept) {
    const themeCursorKind& kind = themeKinds.at(index);
    GLFWcursor* cursor = window_->CreateThemeCursor(kind.Names());
    if (cursor == nullptr) cursor = window_->CreateStandardCursor(kind.fallbackShape);
    kept = keptCursor(cursor, cursorDestroyer{window_.get()});
  }
  return kept.get();
}

Expected<Value> mousecursorPlugin::handleActivateSystemCursor(const Value& arguments) {
  internal::assertMainThread();
  // A request of the wrong shape is the other side's mistake, not the shell's: an error answer, no stack trace.
  if (!arguments.Is<plugin::ValueMap>()) {
    return Fail("the arguments of activateSystemCursor are " + arguments.TypeName() + ", not a map");
  }
  const auto& request = arguments.As<plugin::ValueMap>();
  if (!window_) return Fail("the mouse cursor plugin has no window yet");
  auto entry = request.find(Value("kind"));
  const Value kind = entry != request.end() ? entry->second : Value();
  const bool isString = kind.Is<std::string>();

  // Visibility first, for every request: a refused kind must not leave the pointer hidden.
  const bool hide = isString && kind.As<std::string>() == "none";
  window_->SetInputMode(hide ? GLFW_CURSOR_HIDDEN : GLFW_CURSOR_NORMAL);

  GLFWcursor* cursor = nullptr;
  // Only the hand and the I-beam are made anew on each request; theme cursors are kept.
  keptCursor madeForThisRequest;
  if (auto index = isString ? themeCursorIndex(kind.As<std::string>()) : std::nullopt) {
    cursor = themeCursor(*index);
  } else {
    auto choice = isString ? chooseCursor(kind.As<std::string>()) : std::nullopt;
    if (!choice) return Fail("cursor kind " + describeKind(kind) + " not implemented");
    if (choice->shape) {
      madeForThisRequest = keptCursor(window_->CreateStandardCursor(*choice->shape), cursorDestroyer{window_.get()});
      cursor = madeForThisRequest.get();
    }
  }
  // The new cursor is on the window before the old one goes, so the window never holds a destroyed cursor.
  window_->SetCursor(cursor);
  lastCursor_ = std::move(madeForThisRequest);
  return Value();
}

}  // namespace tarnwick

/*
 * Each handler reads the current sizes, monitors or cursor position from GLFW at the moment of the
 * event and hands plain numbers to Pointer or computePixelRatio. The refresh handler stores the
 * scale in pointer_.pixelsPerScreenCoordinate, which the pixel ratio computation and later pointer
 * positions both depend on, so a refresh has to come before pointer events for their positions to
 * be right. Outgoing events find the engine through the window's user pointer at the time of the
 * event, so an engine that starts or stops is noticed without telling this class.
 */
#include "shell/window/glfw.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <utility>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/pixel_ratio.h"

namespace tarnwick {

using internal::glfw::Call;

// Pointer writes GLFW's action values out as its own constants, and the button handler passes
// action on unconverted, so a mismatch has to stop the build.
static_assert(Pointer::ActionPress == GLFW_PRESS && Pointer::ActionRelease == GLFW_RELEASE);

namespace {

// Null both when the window has no user pointer yet and when the cell it points at is empty.
embedder::FlutterEngine* engineOf(GLFWwindow* window) {
  auto* cell = static_cast<embedder::FlutterEngine**>(Call(glfwGetWindowUserPointer, window));
  return cell != nullptr ? *cell : nullptr;
}

// Pointer events go to the window's engine.
Pointer::Sink pointerSink(GLFWwindow* window) {
  // Looked up once per sink, so when one input yields several events, such as an add followed by a
  // move, they all go to the same engine or are all dropped.
  embedder::FlutterEngine* engine = engineOf(window);
  return [engine](const embedder::PointerEvent& event) {
    if (engine == nullptr) return;
    DropError(engine->SendPointerEvent(event),
              "the bookkeeping goes on as if the event had been sent, so one refusal cannot wedge it");
  };
}

std::pair<double, double> cursorPos(GLFWwindow* window) {
  double x = 0;
  double y = 0;
  Call(glfwGetCursorPos, window, &x, &y);
  return {x, y};
}

MonitorGeometry readMonitor(GLFWmonitor* monitor) {
  MonitorGeometry geometry;
  Call(glfwGetMonitorPos, monitor, &geometry.x, &geometry.y);
  // GLFW returns null when it cannot read the mode; geometry.mode then keeps its default.
  if (const GLFWvidmode* mode = Call(glfwGetVideoMode, monitor)) {
    geometry.mode = MonitorGeometry::Mode{mode->width, mode->height};
  }
  Call(glfwGetMonitorPhysicalSize, monitor, &geometry.widthMM, nullptr);
  return geometry;
}

}  // namespace

WindowManager::WindowManager(double forcePixelRatio, double contentScale)
    : forcedPixelRatio(forcePixelRatio), contentScale_(contentScale) {
  internal::assertMainThread();
}

void WindowManager::glfwRefreshCallback(GLFWwindow* window) {
  internal::assertMainThread();
  int widthPx = 0;
  int heightPx = 0;
  Call(glfwGetFramebufferSize, window, &widthPx, &heightPx);
  int width = 0;
  Call(glfwGetWindowSize, window, &width, nullptr);
  // Dividing by zero would put infinity or NaN into the scale and from there into pointer
  // positions; returning here keeps the previous scale and ratio.
  if (width == 0) {
    internal::log::Line("Cannot calculate pixelsPerScreenCoordinate for zero-width window.");
    return;
  }
  // 1500 framebuffer pixels over a width of 1000 give 1.5; without the cast the integer division
  // would give 1. This must be set before getPixelRatioLinux, which reads it.
  pointer_.pixelsPerScreenCoordinate = static_cast<double>(widthPx) / width;

  double pixelRatio = forcedPixelRatio != 0.0 ? forcedPixelRatio : getPixelRatioLinux(window);
  pixelRatio_ = pixelRatio;
  embedder::FlutterEngine* engine = engineOf(window);
  if (engine == nullptr) return;
  DropError(engine->SendWindowMetricsEvent({.Width = widthPx, .Height = heightPx, .PixelRatio = pixelRatio}),
            "the next refresh sends the metrics again");
}

double WindowManager::getPixelRatioLinux(GLFWwindow* window) {
  internal::assertMainThread();
  PixelRatioInputs inputs;
  Call(glfwGetFramebufferSize, window, &inputs.framebufferWidth, &inputs.framebufferHeight);
  Call(glfwGetWindowPos, window, &inputs.windowX, &inputs.windowY);
  inputs.pixelsPerScreenCoordinate = pointer_.pixelsPerScreenCoordinate;
  inputs.contentScale = getPixelRatioOther(window);

  int count = 0;
  GLFWmonitor** monitors = Call(glfwGetMonitors, &count);
  GLFWmonitor* primary = Call(glfwGetPrimaryMonitor);
  // The list is null when GLFW finds no monitor, so the loop is then skipped whatever count holds.
  for (int i = 0; monitors != nullptr && i < count; ++i) {
    inputs.monitors.push_back(readMonitor(monitors[i]));
    if (monitors[i] == primary) inputs.primary = inputs.monitors.back();
  }
  // Covers a primary monitor that is not in the list, for instance when the list came back null.
  if (primary != nullptr && !inputs.primary) inputs.primary = readMonitor(primary);
  return computePixelRatio(inputs);
}

double WindowManager::getPixelRatioOther(GLFWwindow* /*window*/) {
  internal::assertMainThread();
  return contentScale_;
}

void WindowManager::setContentScale(double scale) {
  internal::assertMainThread();
  contentScale_ = scale;
}

void WindowManager::glfwCursorEnterCallback(GLFWwindow* window, bool entered) {
  internal::assertMainThread();
  // GLFW's enter callback carries no position, nor do the button and scroll callbacks, so these
  // handlers query it; only the move callback brings its own.
  auto [x, y] = cursorPos(window);
  pointer_.CursorEnter(entered, x, y, pointerSink(window));
}

void WindowManager::glfwCursorPosCallback(GLFWwindow* window, double x, double y) {
  internal::assertMainThread();
  pointer_.CursorPos(x, y, pointerSink(window));
}

void WindowManager::glfwMouseButtonCallback(GLFWwindow* window, int button, int action, int /*mods*/) {
  internal::assertMainThread();
  auto [x, y] = cursorPos(window);
  pointer_.MouseButton(button, action, x, y, pointerSink(window));
}

void WindowManager::glfwScrollCallback(GLFWwindow* window, double xoff, double yoff, double scrollAmount) {
  internal::assertMainThread();
  auto [x, y] = cursorPos(window);
  pointer_.Scroll(xoff, yoff, scrollAmount, x, y, pointerSink(window));
}

}  // namespace tarnwick

// The window manager: turns what GLFW reports about the main window into the
// engine's window-metrics and pointer events, and computes the pixel ratio from
// the monitor the window is on.
//
// A thin layer: it reads GLFW (through the GLFW binding) and leaves the
// arithmetic to pixel_ratio and the pointer bookkeeping to pointer. It finds the
// engine record through the window's user pointer, the engine cell
// (embedder::FlutterEngine**); events sent while the cell is empty are dropped,
// and so are the engine's refusals: the state is updated all the same.
//
// Thread rule: main thread only (GLFW callbacks and start-up).
#pragma once

#include "shell/window/pointer.h"

struct GLFWwindow;

namespace tarnwick {

class WindowManager {
 public:
  // forcePixelRatio: the pixel ratio to send; 0.0 computes it from the monitor.
  // contentScale: the desktop's content scale (internal/content_scale.h).
  // Created on the main thread, which every other call must be on (checked in debug builds).
  WindowManager(double forcePixelRatio, double contentScale);

  // Sends the window metrics: framebuffer size and pixel ratio. Renews
  // pixelsPerScreenCoordinate; a zero-width window sends nothing.
  void glfwRefreshCallback(GLFWwindow* window);
  // The pixel ratio of the monitor under the window's centre.
  double getPixelRatioLinux(GLFWwindow* window);
  // The desktop's content scale, as last set: the shell reads it itself, since
  // GLFW's takes Xft.dpi unchecked and only as it was when GLFW started.
  double getPixelRatioOther(GLFWwindow* window);
  // Takes a new content scale; the caller refreshes the metrics.
  void setContentScale(double scale);

  void glfwCursorEnterCallback(GLFWwindow* window, bool entered);
  void glfwCursorPosCallback(GLFWwindow* window, double x, double y);
  void glfwMouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
  // The offsets are GLFW's; scrollAmount is the configuration's pixels per notch.
  void glfwScrollCallback(GLFWwindow* window, double xoff, double yoff, double scrollAmount);

  const Pointer& pointer() const { return pointer_; }
  // The pixel ratio last sent to the engine: physical pixels per logical pixel.
  double pixelRatio() const { return pixelRatio_; }

  const double forcedPixelRatio;

 private:
  double contentScale_;
  Pointer pointer_;
  double pixelRatio_ = 1.0;
};

}  // namespace tarnwick

#include "shell/internal/pixel_ratio.h"

namespace tarnwick {

namespace {

// The first monitor, in GLFW's order, whose mode rectangle holds the point;
// both edges count, so a point on a shared edge belongs to the earlier monitor.
const MonitorGeometry* monitorAt(const std::vector<MonitorGeometry>& monitors, int x, int y) {
  for (const MonitorGeometry& monitor : monitors) {
    if (!monitor.mode) continue;
    int x2 = monitor.x + monitor.mode->width;
    int y2 = monitor.y + monitor.mode->height;
    if (monitor.x <= x && x <= x2 && monitor.y <= y && y <= y2) return &monitor;
  }
  return nullptr;
}

}  // namespace

double computePixelRatio(const PixelRatioInputs& inputs) {
  // Framebuffer pixels are added to screen coordinates as they are: on X11 the
  // two are the same size.
  int centerX = inputs.windowX + inputs.framebufferWidth / 2;
  int centerY = inputs.windowY + inputs.framebufferHeight / 2;

  const MonitorGeometry* monitor = monitorAt(inputs.monitors, centerX, centerY);
  if (monitor == nullptr && inputs.primary) monitor = &*inputs.primary;
  if (monitor == nullptr || !monitor->mode || monitor->widthMM == 0) return inputs.contentScale;

  double screenCoordinatesPerInch = monitor->mode->width / (monitor->widthMM / 25.4);
  double dpi = screenCoordinatesPerInch * inputs.pixelsPerScreenCoordinate;
  double ratio = dpi / pixelRatioBaseDpi;
  if (ratio < 1.0) ratio *= inputs.contentScale;
  if (ratio < 1.0) ratio = 1.0;
  return ratio;
}

}  // namespace tarnwick

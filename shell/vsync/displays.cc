/*
 * Turns each RandR monitor into an embedder display, carrying over its id, size and refresh rate
 * and working out a pixel ratio with computePixelRatio unless the configuration forces one.
 */
#include "shell/vsync/displays.h"

#include "shell/internal/pixel_ratio.h"

namespace tarnwick::vsync {

std::vector<embedder::Display> EngineDisplays(const std::vector<Monitor>& monitors, double contentScale,
                                              double forcedPixelRatio) {
  std::vector<embedder::Display> displays;
  displays.reserve(monitors.size());
  for (const Monitor& monitor : monitors) {
    double ratio = forcedPixelRatio;
    if (ratio == 0.0) {
      const MonitorGeometry geometry{monitor.x, monitor.y, MonitorGeometry::Mode{monitor.width, monitor.height},
                                     static_cast<int>(monitor.widthMM)};
      PixelRatioInputs inputs;
      inputs.monitors = {geometry};
      inputs.primary = geometry;
      // Places an imagined window at the monitor's centre; with this monitor also the sole entry
      // and the primary, the ratio is worked out for it alone. A monitor 1920 wide at x 1920 gives
      // 1920 + 960 = 2880.
      inputs.windowX = monitor.x + monitor.width / 2;
      inputs.windowY = monitor.y + monitor.height / 2;
      inputs.contentScale = contentScale;
      ratio = computePixelRatio(inputs);
    }
    displays.push_back(embedder::Display{.ID = monitor.id,
                                         .Single = monitors.size() == 1,
                                         .RefreshRate = monitor.refreshRate,
                                         .Width = monitor.width,
                                         .Height = monitor.height,
                                         .PixelRatio = ratio});
  }
  return displays;
}

}  // namespace tarnwick::vsync

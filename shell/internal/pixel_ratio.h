// The computed pixel ratio of the main window: the density of the monitor under
// the window's centre, in Flutter's logical pixels of 1/160 inch, with the
// window system's content scale as the fall-back wherever the monitor says too
// little.
//
// Plain arithmetic over what the window manager read from GLFW, so that every
// fall-back can be checked without a display. Thread rule: none (pure).
#pragma once

#include <optional>
#include <vector>

namespace tarnwick {

// A monitor as GLFW reports it; `mode` is the size of its current video mode,
// absent when GLFW has none for it.
struct MonitorGeometry {
  struct Mode {
    int width = 0;
    int height = 0;
  };

  int x = 0;
  int y = 0;
  std::optional<Mode> mode;
  int widthMM = 0;
};

struct PixelRatioInputs {
  std::vector<MonitorGeometry> monitors;  // in GLFW's order
  std::optional<MonitorGeometry> primary;
  int windowX = 0;  // window position, screen coordinates
  int windowY = 0;
  int framebufferWidth = 0;  // pixels
  int framebufferHeight = 0;
  double pixelsPerScreenCoordinate = 1.0;
  double contentScale = 1.0;  // horizontal content scale of the window
};

// Logical pixels are 1/160 inch.
inline constexpr double pixelRatioBaseDpi = 160.0;

double computePixelRatio(const PixelRatioInputs& inputs);

}  // namespace tarnwick

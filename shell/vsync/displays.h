// The monitors as the engine is told of them at start-up: size, exact refresh
// rate and the pixel ratio a window on each would be given.
//
// Thread rule: none (pure).
#pragma once

#include <vector>

#include "shell/embedder/embedder.h"
#include "shell/vsync/refresh_rate.h"

namespace tarnwick::vsync {

// One display per monitor, in RandR's order. The pixel ratio is the one the
// window metrics would carry for a window on that monitor (contentScale: the
// window system's; forcedPixelRatio: the configuration's, used as it stands when not 0).
std::vector<embedder::Display> EngineDisplays(const std::vector<Monitor>& monitors, double contentScale,
                                              double forcedPixelRatio);

}  // namespace tarnwick::vsync

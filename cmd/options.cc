/*
 * Supplies the window size option that main copies ahead of the build-time options.
 */
#include "cmd/options.h"

namespace tarnwick::launcher {

const std::vector<Option> options = {WindowInitialDimensions(800, 600)};

}  // namespace tarnwick::launcher

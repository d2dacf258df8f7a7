// The launch options of this application that are fixed in the program, never
// read from the command line; the build-time ones come from tarnwick::app.
//
// Thread rule: main thread.
#pragma once

#include <vector>

#include "shell/option.h"

namespace tarnwick::launcher {

// Filled during program initialisation: the initial window of 800 x 600.
extern const std::vector<Option> options;

}  // namespace tarnwick::launcher

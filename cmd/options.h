// The launch options of this application: fixed in the program, never read
// from the command line.
//
// Thread rule: main thread; iconProvider is called once by start-up.
#pragma once

#include <vector>

#include "shell/option.h"

namespace tarnwick::launcher {

// Filled during program initialisation: the initial window of 800 x 600.
extern const std::vector<Option> options;

// The window icon: assets/icon.png beside the resolved path of the executable, PNG only.
[[nodiscard]] Expected<std::vector<Image>> iconProvider();

}  // namespace tarnwick::launcher

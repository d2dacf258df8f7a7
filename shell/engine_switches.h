// The engine switches a debug run is given through the environment, in the
// form the flutter tool uses for desktop apps: FLUTTER_ENGINE_SWITCHES=N, then
// FLUTTER_ENGINE_SWITCH_1 ... FLUTTER_ENGINE_SWITCH_N, each value one switch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/plugin/errors.h"

namespace tarnwick {

// The switches as the engine takes them ("--VALUE" each); none when the count is
// unset. Fails, naming the variable, on a count that is not a number from 1 or
// a switch that is missing: then no switch is used at all. getenv is the
// environment's look-up (std::getenv in the shell).
Expected<std::vector<std::string>> EngineSwitches(const std::function<const char*(const char*)>& getenv);

}  // namespace tarnwick

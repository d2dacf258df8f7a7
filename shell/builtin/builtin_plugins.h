// The plugins that every run of the shell adds, as process-wide instances.
// Any thread; the instances themselves follow their own headers' thread rules.
#pragma once

#include <memory>
#include <vector>

#include "shell/plugin/plugin.h"

namespace tarnwick {

// The built-in plugins in the order start-up adds (and so initialises) them.
std::vector<std::shared_ptr<Plugin>> BuiltinPlugins();

}  // namespace tarnwick

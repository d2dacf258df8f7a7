#include "cmd/options.h"

#include "shell/icon_file.h"

namespace tarnwick::launcher {

const std::vector<Option> options = {WindowInitialDimensions(800, 600)};

Expected<std::vector<Image>> iconProvider() { return LoadIconFile("assets/icon.png"); }

}  // namespace tarnwick::launcher

// The window icon read from a PNG file, as the stock launcher reads its own.
//
// Thread rule: the provider runs where start-up calls it, once, on the main thread.
#pragma once

#include <string>
#include <vector>

#include "shell/option.h"

namespace tarnwick {

// The one image of the PNG file at path; a relative path is taken beside the
// resolved path of the running executable (symbolic links followed), where the
// bundle lies. A file that is no plain file or too large for an icon gives no
// image and a warning line; a missing or undecodable one is an error.
[[nodiscard]] Expected<std::vector<Image>> LoadIconFile(const std::string& path);

}  // namespace tarnwick

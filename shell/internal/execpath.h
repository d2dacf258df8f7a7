// The path of the running executable, the anchor of the application bundle.
//
// Thread rule: any thread; the process-wide cache is filled at most once, under a lock.
#pragma once

#include <string>

#include "shell/plugin/errors.h"

namespace tarnwick::internal::execpath {

// The path of the running executable with every symbolic link resolved; cached
// after the first success, so later calls give the same path.
[[nodiscard]] Expected<std::string> ExecPath();

// The path the kernel names for the running executable (the target of /proc/self/exe).
[[nodiscard]] Expected<std::string> Executable();

// The path with every symbolic link and "." or ".." resolved; the file must exist.
[[nodiscard]] Expected<std::string> EvalSymlinks(const std::string& path);

}  // namespace tarnwick::internal::execpath

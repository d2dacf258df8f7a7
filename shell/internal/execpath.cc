/*
 * Finds the executable in two steps: the kernel's link is read for a path, which is then resolved
 * through the file system. ExecPath runs both and keeps the result in a static string that its
 * mutex guards. A failed step returns its error and leaves that string empty, so the next call
 * tries again.
 */
#include "shell/internal/execpath.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace tarnwick::internal::execpath {
namespace {

Error SystemError(const std::string& operation, const std::string& path, int error) {
  return Error(operation + " " + path + ": " + std::strerror(error));
}

}  // namespace

Expected<std::string> Executable() {
  static constexpr const char* link = "/proc/self/exe";
  // readlink does not say whether it cut the target short, so a target that
  // fills the buffer is read again with a larger one.
  std::string target(PATH_MAX, '\0');
  for (;;) {
    ssize_t length = ::readlink(link, target.data(), target.size());
    if (length < 0) return Fail(SystemError("readlink", link, errno));
    // Only a result shorter than the buffer is known to be whole. With 4096 bytes, a returned 4096
    // may be a cut path, so the buffer grows to 8192 and the link is read again.
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Expected<std::string> EvalSymlinks(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so the owner must release it
  // with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return Fail(SystemError("realpath", path, errno));
  return std::string(resolved.get());
}

Expected<std::string> ExecPath() {
  static std::mutex lock;
  static std::string execPath;
  std::lock_guard guard(lock);
  // Empty means "not found yet", which works because a resolved path is absolute and so has at
  // least one character.
  if (!execPath.empty()) return execPath;
  Expected<std::string> executable = Executable();
  if (!executable) return executable;
  Expected<std::string> resolved = EvalSymlinks(*executable);
  if (!resolved) return resolved;
  execPath = *resolved;
  return execPath;
}

}  // namespace tarnwick::internal::execpath

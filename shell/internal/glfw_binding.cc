#include "shell/internal/glfw_binding.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>

#include "shell/internal/log.h"

namespace tarnwick::internal::glfw {

std::string ErrorCodeName(int code) {
  switch (code) {
    case GLFW_NOT_INITIALIZED:
      return "NotInitialized";
    case GLFW_NO_CURRENT_CONTEXT:
      return "NoCurrentContext";
    case GLFW_INVALID_ENUM:
      return "InvalidEnum";
    case GLFW_INVALID_VALUE:
      return "InvalidValue";
    case GLFW_OUT_OF_MEMORY:
      return "OutOfMemory";
    case GLFW_API_UNAVAILABLE:
      return "APIUnavailable";
    case GLFW_VERSION_UNAVAILABLE:
      return "VersionUnavailable";
    case GLFW_PLATFORM_ERROR:
      return "PlatformError";
    case GLFW_FORMAT_UNAVAILABLE:
      return "FormatUnavailable";
    default:
      return fmt::format("ErrorCode({})", code);
  }
}

namespace {

// Copies the description into the result, since GLFW's string lasts only until its next error or
// termination; a null one becomes empty text.
std::string Describe(int code, const char* description) {
  return ErrorCodeName(code) + ": " + (description != nullptr ? description : "");
}

}  // namespace

Error TakeError() {
  const char* description = nullptr;
  int code = glfwGetError(&description);
  if (code == GLFW_NO_ERROR) return {};
  return Error(Describe(code, description));
}

Error TakeFailure() {
  Error error = TakeError();
  return error ? error : Error("GLFW reported the failure without an error");
}

int Check(std::initializer_list<int> accepted) {
  const char* description = nullptr;
  int code = glfwGetError(&description);
  if (code == GLFW_NO_ERROR) return 0;
  // Tested before the platform-error case, so a caller that accepts GLFW_PLATFORM_ERROR gets its
  // code back instead of a log line and 0.
  if (std::find(accepted.begin(), accepted.end(), code) != accepted.end()) return code;
  if (code == GLFW_PLATFORM_ERROR) {
    log::Timestamped(Describe(code, description));
    return 0;
  }
  throw GlfwError(code, Describe(code, description));
}

}  // namespace tarnwick::internal::glfw

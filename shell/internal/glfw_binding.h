// The one layer through which the shell calls GLFW.
//
// After each call it fetches GLFW's pending error. A "PlatformError" is written
// to standard error with date and time and otherwise ignored (the window system
// hiccupped; the shell goes on). Any other error means a programming error or
// an exhausted resource and is thrown as a `GlfwError`, which the shell catches
// only at its seven boundaries: every engine callback (the embedder's proxies,
// render callbacks included), a method call, key normalisation, the main-loop
// wake-up, a plugin's window event, a screen reader's request for the window's
// place, and start-up (the window size limits among it), where a value GLFW
// refuses becomes the start-up failure. A caller that
// expects a particular error (the clipboard's "no text") names it in `accepted`
// and gets its code back instead of an exception.
//
// Thread rule: the same as the wrapped GLFW function's.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/plugin/errors.h"

namespace tarnwick::internal::glfw {

class GlfwError : public std::runtime_error {
 public:
  GlfwError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// GLFW's name of an error code ("InvalidEnum", ...; "ErrorCode(n)" for unknown codes).
std::string ErrorCodeName(int code);

// Takes GLFW's pending error, if any, as an `Error` whose text is "Name: description";
// success when none is pending. For calls whose failure start-up returns as a value.
Error TakeError();

// The error of a GLFW call that has just reported failure: TakeError(), and never
// success, so a failure GLFW did not explain still stops the caller.
Error TakeFailure();

// Takes GLFW's pending error and acts on it as described above. Returns 0 when
// there was none (or only a platform error), the code when it is one of `accepted`.
int Check(std::initializer_list<int> accepted = {});

// Calls a GLFW function, then Check().
template <class F, class... A>
decltype(auto) Call(F&& function, A&&... args) {
  if constexpr (std::is_void_v<std::invoke_result_t<F, A...>>) {
    std::forward<F>(function)(std::forward<A>(args)...);
    Check();
  } else {
    auto result = std::forward<F>(function)(std::forward<A>(args)...);
    Check();
    return result;
  }
}

}  // namespace tarnwick::internal::glfw

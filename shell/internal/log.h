// Diagnostic lines of the shell.
//
// Every line goes to standard output, whole, under one lock, so lines written
// by several threads never interleave. Text from outside (channel names, method
// names) is always an argument, never part of a format string.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tarnwick::internal::log {

// Writes "tarnwick: " + text and a line break (none is added when text already ends in one).
void Line(std::string_view text);

// Line() of a {fmt} format; the format must be a literal of the caller's.
template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// Writes text and a line break with no prefix (the launcher's failure line).
void Raw(std::string_view text);

// Writes a trace of the calling thread's stack to standard error.
void StackTrace();

// Writes "<date> <time> text" to standard error (the report of a GLFW platform error).
void Timestamped(std::string_view text);

}  // namespace tarnwick::internal::log

// Diagnostic lines of the shell.
//
// Every line goes to standard output, whole, in the order written, so lines
// written by several threads never interleave. Text from outside (channel names,
// method names) is always an argument, never part of a format string, and goes
// through Foreign() so that the other side cannot make a line of any length.
//
// A writer thread of its own does the writing: a caller waits until its line is
// out, unless standard output has stopped taking lines (a pipe nobody reads);
// then lines are queued up to a bound and return at once, and lines beyond the
// bound are counted and reported in one line once writing resumes. Once the
// output's reader has gone (a broken pipe), nothing more is written. Should the
// writer thread not start, each caller writes its own line.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::internal::log {

// Writes "tarnwick: " + text and a line break (none is added when text already
// ends in one). Never throws: a line that cannot be made or written is lost.
void Line(std::string_view text) noexcept;

// Line() of a {fmt} format; the format must be a literal of the caller's. Never throws, as Line.
template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    Line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {  // NOLINT(bugprone-empty-catch): no memory for the text, and nowhere to say so
  }
}

// Writes text and a line break with no prefix (the launcher's failure line). Never throws.
void Raw(std::string_view text) noexcept;

// Writes the last line of a process that is ending at once (the X server gone)
// and waits for it to be out: lines that other threads write after it are
// dropped, so that it stays the last. Never throws.
void LastLine(std::string_view text) noexcept;

// Writes the shell's closing line ("tarnwick: " + text). The engine's lines that
// come after it are dropped and counted, so that it stays the last line.
void ClosingLine(std::string_view text) noexcept;

// The engine's own log (Dart's print, the VM service's address): each line of
// message as "TAG: line", without the shell's prefix, since these are the
// engine's lines and developers and tools read them as such. Any thread (the
// engine calls from its own); it waits no longer than any line's writer does.
void EngineMessage(std::string_view tag, std::string_view message) noexcept;

// On standard error, how many engine messages came after the closing line (none: nothing).
void ReportEngineLinesAfterClose();

// Text from the other side of a channel or from the environment, as it may
// stand in a line: at most 200 characters, and when longer, cut at a character
// boundary and marked "... (cut, N bytes in all)".
std::string Foreign(std::string_view text);

// Waits until every line and stack trace written so far is out; gives up when
// standard output takes nothing for a second, or no trace is done for five.
// Exit paths call it before the process ends.
void Flush();

// Waits until every stack trace written so far is out (the part of Flush for
// traces). Naming a trace reads the names of the loaded libraries, so code that
// unloads libraries (GLFW's termination) calls it first.
void FlushTraces();

// Writes a trace of the calling thread's stack to standard error. The caller
// only takes the frames' addresses (microseconds) and never waits: turning them
// into names and lines, which reads the debug information on the first trace
// (a tenth of a second and more), and the writing happen on a thread of the
// log's own. At most 64 traces wait for it; further ones are counted and reported.
void StackTrace();

// Writes "<date> <time> text" to standard error (the report of a GLFW platform error).
void Timestamped(std::string_view text);

}  // namespace tarnwick::internal::log

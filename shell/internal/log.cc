#include "shell/internal/log.h"

#include <boost/stacktrace.hpp>
#include <fmt/chrono.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

namespace tarnwick::internal::log {
namespace {

std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}

void Write(std::FILE* stream, std::string_view text) {
  std::lock_guard guard(OutputLock());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void Line(std::string_view text) {
  std::string line = "tarnwick: ";
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  Write(stdout, line);
}

void Raw(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  Write(stdout, line);
}

void StackTrace() {
  std::ostringstream trace;
  trace << boost::stacktrace::stacktrace();
  Write(stderr, trace.str());
}

void Timestamped(std::string_view text) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  Write(stderr, fmt::format("{:%Y/%m/%d %H:%M:%S} {}\n", now, text));
}

}  // namespace tarnwick::internal::log

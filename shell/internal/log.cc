#include "shell/internal/log.h"

#include <poll.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <boost/stacktrace.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/internal/currentthread.h"

namespace tarnwick::internal::log {
namespace {

using namespace std::chrono_literals;

constexpr size_t kForeignTextLimit = 200;  // characters
// A line that is longer still (an error text that quotes foreign input) is cut whole.
constexpr size_t kLineLimit = 4096;  // bytes
// What may wait for a standard output that takes nothing.
constexpr size_t kQueueLimit = size_t{1024} * 1024;  // bytes
// How long a caller waits for its own line before it takes the output as stalled.
constexpr auto kWriteWait = 250ms;
// How long Flush waits for the writer to make progress.
constexpr auto kFlushWait = 1s;
// How many stack traces may wait for their names: a handler that throws on
// every call must not grow the queue without bound.
constexpr size_t kTraceQueueLimit = 64;
// How long Flush waits for the next trace: the first one reads the debug information.
constexpr auto kTraceFlushWait = 5s;

bool isContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The text cut before its (limit+1)-th character (bytes, when countCharacters is
// false), never inside a UTF-8 sequence, with the mark; unchanged when shorter.
std::string cut(std::string_view text, size_t limit, bool countCharacters) {
  size_t end = 0;
  size_t count = 0;
  while (end < text.size()) {
    if (!countCharacters || !isContinuationByte(text[end])) {
      if (count == limit) break;
      ++count;
    }
    ++end;
  }
  if (end == text.size()) return std::string(text);
  while (end > 0 && isContinuationByte(text[end])) --end;
  return fmt::format("{}... (cut, {} bytes in all)", text.substr(0, end), text.size());
}

// Writes all of text to standard output; gives up on the rest at an error that
// waiting cannot mend (a closed descriptor). False once nobody reads the output
// any more (a pipe whose reader has gone): nothing written later could arrive.
bool writeAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor the parent made non-blocking: wait until it takes more.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&out, 1, -1);
    } else if (errno == EPIPE) {
      return false;
    } else if (errno != EINTR) {
      return true;
    }
  }
  return true;
}

// Standard output, written by a thread of its own so that no other thread ever
// blocks on a full pipe for longer than kWriteWait.
class stdoutWriter {
 public:
  stdoutWriter() {
    try {
      std::thread([this] {
        currentthread::SetName("tarnwick-log");
        run();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare (a process limit): lines are written by their callers.
      threaded_ = false;
    }
  }

  // Any thread: queues the line and waits for it to be written, unless the
  // output is stalled, in which case it returns at once.
  // What a line is to the end: the engine's lines must not follow the shell's
  // closing line, and no line at all follows the last one of a process that is
  // ending. Both are checked and set under the writer's lock, so that no line
  // can slip in behind them.
  enum class Kind { Shell, Engine, Closing, Last };

  void Write(std::string line, Kind kind = Kind::Shell) {
    std::unique_lock lock(mutex_);
    if (ended_) return;
    if (kind == Kind::Engine && closed_) {
      ++engineAfterClose_;
      return;
    }
    if (kind == Kind::Closing) closed_ = true;
    if (kind == Kind::Last) ended_ = true;
    if (broken_) return;
    if (!threaded_) {
      broken_ = !writeAll(line);
      return;
    }
    if (!queue_.empty() && queuedBytes_ + line.size() > kQueueLimit) {
      ++dropped_;
      return;
    }
    queueDropReportLocked();
    push(std::move(line));
    const uint64_t mine = queued_;
    if (stalled_) return;
    if (!progress_.wait_for(lock, kWriteWait, [&] { return written_ >= mine; })) stalled_ = true;
  }

  // The engine's lines dropped since the closing line.
  uint64_t EngineAfterClose() {
    std::lock_guard lock(mutex_);
    return engineAfterClose_;
  }

  // Any thread: waits until the lines queued so far are out, or the writer
  // has made no progress for kFlushWait.
  void Flush() {
    std::unique_lock lock(mutex_);
    const uint64_t last = queued_;
    while (written_ < last) {
      const uint64_t before = written_;
      if (!progress_.wait_for(lock, kFlushWait, [&] { return written_ != before; })) return;
    }
  }

 private:
  void push(std::string line) {
    queuedBytes_ += line.size();
    queue_.push_back(std::move(line));
    ++queued_;
    pending_.notify_one();
  }

  // Nobody reads standard output any more: the lines still queued are given up
  // as written, so that no caller or Flush waits for them, and later ones are dropped.
  void dropBrokenLocked() {
    broken_ = true;
    written_ += queue_.size();
    queue_.clear();
    queuedBytes_ = 0;
    dropped_ = 0;
  }

  // The lines dropped while the output was full get their report in the place
  // where they were lost, as soon as there is room for it.
  void queueDropReportLocked() {
    if (dropped_ == 0) return;
    push(fmt::format("tarnwick: WARNING {} lines were not written: standard output did not take them\n", dropped_));
    dropped_ = 0;
  }

  // The writer thread: writes the queued lines in order, for the life of the process.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      pending_.wait(lock, [this] { return !queue_.empty(); });
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= line.size();
      lock.unlock();
      const bool taken = writeAll(line);
      lock.lock();
      if (!taken) dropBrokenLocked();
      ++written_;
      stalled_ = false;
      if (queue_.empty()) queueDropReportLocked();
      progress_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable pending_;   // the writer waits for lines
  std::condition_variable progress_;  // callers wait for lines written
  std::deque<std::string> queue_;
  size_t queuedBytes_ = 0;
  uint64_t queued_ = 0;   // lines queued since the start
  uint64_t written_ = 0;  // lines written (or given up on) since the start
  uint64_t dropped_ = 0;  // lines not queued since the last report
  bool stalled_ = false;  // a caller's line was not out in time, and none has been written since
  bool broken_ = false;   // standard output's reader has gone: nothing more is written
  bool threaded_ = true;  // the writer thread runs; without it callers write their own lines
  bool closed_ = false;   // the closing line is queued
  bool ended_ = false;    // the process's last line is queued
  uint64_t engineAfterClose_ = 0;
};

stdoutWriter& Output() {
  // Never destroyed: threads may still write lines while the process exits,
  // and the writer thread may be blocked on the output for good.
  static stdoutWriter& writer = *std::make_unique<stdoutWriter>().release();
  return writer;
}

std::mutex& ErrorStreamLock() {
  static std::mutex lock;
  return lock;
}

void WriteError(std::string_view text) {
  std::lock_guard guard(ErrorStreamLock());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Stack traces, taken as frame addresses by the thread that reports them and
// turned into names and lines here, on a thread of their own: symbolising reads
// the debug information, which would stall the reporter (the main thread, often)
// and, on the line writer's thread, every line behind it. The thread starts with
// the first trace, so a run without one never has it.
class traceWriter {
 public:
  // Any thread: queues the trace and returns at once. Should the trace thread
  // not start (no threads left), the caller writes the trace itself: it is
  // reporting a failure, so this must not throw.
  void Write(boost::stacktrace::stacktrace trace) {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= kTraceQueueLimit) {
      ++dropped_;
      return;
    }
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        lock.unlock();
        WriteError(boost::stacktrace::to_string(trace));
        return;
      }
    }
    queue_.push_back(std::move(trace));
    ++queued_;
    pending_.notify_one();
  }

  // Any thread: waits until the traces queued so far are written, or none has
  // been for kTraceFlushWait.
  void Flush() {
    std::unique_lock lock(mutex_);
    const uint64_t last = queued_;
    while (written_ < last) {
      const uint64_t before = written_;
      if (!progress_.wait_for(lock, kTraceFlushWait, [&] { return written_ != before; })) return;
    }
  }

 private:
  // The trace thread: symbolises and writes the queued traces in order, for the life of the process.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      pending_.wait(lock, [this] { return !queue_.empty(); });
      boost::stacktrace::stacktrace trace = std::move(queue_.front());
      queue_.pop_front();
      // Traces are dropped only while the queue is full, so the report follows the last one kept.
      const uint64_t dropped = queue_.empty() ? std::exchange(dropped_, 0) : 0;
      lock.unlock();
      std::string text = boost::stacktrace::to_string(trace);
      if (dropped != 0) {
        text += fmt::format("WARNING {} more stack traces were not written: too many were waiting\n", dropped);
      }
      WriteError(text);
      lock.lock();
      ++written_;
      progress_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable pending_;   // the trace thread waits for traces
  std::condition_variable progress_;  // Flush waits for traces written
  std::deque<boost::stacktrace::stacktrace> queue_;
  uint64_t queued_ = 0;   // traces queued since the start
  uint64_t written_ = 0;  // traces written since the start
  uint64_t dropped_ = 0;  // traces not queued since the last report
  bool started_ = false;
};

traceWriter& Traces() {
  // Never destroyed, as the line writer: its thread may be writing while the process exits.
  static traceWriter& writer = *std::make_unique<traceWriter>().release();
  return writer;
}

// A line is most often written on a path that is already failing (out of
// memory, out of threads): writing it must never throw as well, so a line that
// cannot be written is lost.
void shellLine(std::string_view text, stdoutWriter::Kind kind) noexcept {
  try {
    std::string line = cut(std::string("tarnwick: ").append(text), kLineLimit, false);
    if (line.back() != '\n') line.push_back('\n');
    Output().Write(std::move(line), kind);
  } catch (...) {  // NOLINT(bugprone-empty-catch): see above; there is nowhere left to report it
  }
}

}  // namespace

void Line(std::string_view text) noexcept {
  shellLine(text, stdoutWriter::Kind::Shell);
}

void Raw(std::string_view text) noexcept {
  try {
    std::string line = cut(text, kLineLimit, false);
    line.push_back('\n');
    Output().Write(std::move(line));
  } catch (...) {  // NOLINT(bugprone-empty-catch): as for Line
  }
}

void ClosingLine(std::string_view text) noexcept {
  shellLine(text, stdoutWriter::Kind::Closing);
}

void LastLine(std::string_view text) noexcept {
  shellLine(text, stdoutWriter::Kind::Last);
  Flush();
}

void EngineMessage(std::string_view tag, std::string_view message) noexcept {
  try {
    // One message, however many lines, goes out as one block, each line cut on its own.
    std::string block;
    while (!message.empty()) {
      const size_t end = message.find('\n');
      const std::string_view line = message.substr(0, end);
      block += cut(std::string(tag).append(": ").append(line), kLineLimit, false);
      block.push_back('\n');
      message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    }
    if (block.empty()) block = std::string(tag).append(": \n");
    Output().Write(std::move(block), stdoutWriter::Kind::Engine);
  } catch (...) {  // NOLINT(bugprone-empty-catch): as for Line
  }
}

void ReportEngineLinesAfterClose() {
  if (uint64_t dropped = Output().EngineAfterClose()) {
    WriteError(fmt::format(
        "tarnwick: {} messages of the engine's log came after the closing line and were not written\n", dropped));
  }
}

std::string Foreign(std::string_view text) {
  return cut(text, kForeignTextLimit, true);
}

void Flush() {
  Output().Flush();
  FlushTraces();
}

void FlushTraces() {
  Traces().Flush();
}

void StackTrace() {
  Traces().Write(boost::stacktrace::stacktrace());
}

void Timestamped(std::string_view text) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  WriteError(fmt::format("{:%Y/%m/%d %H:%M:%S} {}\n", now, text));
}

}  // namespace tarnwick::internal::log

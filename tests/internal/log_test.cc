#include "shell/internal/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::internal::log {
namespace {

TEST(LogTest, ForeignTextIsCutAtACharacterBoundaryAndMarked) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::string manyE;
  for (int i = 0; i < 250; ++i) manyE += e;
  std::string twoHundredE = manyE.substr(0, 400);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"flutter/platform", "flutter/platform"},
      {"", ""},
      {std::string(200, 'c'), std::string(200, 'c')},
      {std::string(201, 'c'), std::string(200, 'c') + "... (cut, 201 bytes in all)"},
      {std::string(64 << 20, 'c'), std::string(200, 'c') + "... (cut, 67108864 bytes in all)"},
      // Characters, not bytes, are counted, and none is split.
      {twoHundredE, twoHundredE},
      {manyE, twoHundredE + "... (cut, 500 bytes in all)"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(Foreign(text), want) << text.size() << " bytes";
  }
}

TEST(LogTest, AnOverlongLineIsCutWhole) {
  testing::internal::CaptureStdout();
  Line(std::string(10000, 'x'));
  Line("short\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: " + std::string(4086, 'x') + "... (cut, 10010 bytes in all)\ntarnwick: short\n");
}

// A descriptor (standard output or error) redirected to a pipe of one page that
// the test reads only when it chooses; put back when this goes.
class unreadPipe {
 public:
  explicit unreadPipe(int fd) : fd_(fd) {
    if (::pipe(pipe_) != 0) throw std::runtime_error("no pipe");
    ::fcntl(pipe_[1], F_SETPIPE_SZ, 4096);
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    if (saved_ < 0 || ::dup2(pipe_[1], fd_) < 0) throw std::runtime_error("no redirection");
  }
  ~unreadPipe() {
    ::dup2(saved_, fd_);
    for (int fd : {saved_, pipe_[0], pipe_[1]}) ::close(fd);
  }
  unreadPipe(const unreadPipe&) = delete;
  unreadPipe& operator=(const unreadPipe&) = delete;

  // Reads the pipe until the text holds `last`.
  std::string readUntil(const std::string& last) {
    std::string text;
    char buffer[65536];
    while (text.find(last) == std::string::npos) {
      ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int fd_;
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

class UnreadStdoutTest : public testing::Test {
 protected:
  std::string readUntil(const std::string& last) { return pipe_.readUntil(last); }

  unreadPipe pipe_{STDOUT_FILENO};
};

TEST_F(UnreadStdoutTest, AFullPipeNeverBlocksTheCallerAndLostLinesAreCountedInOrder) {
  using clock = std::chrono::steady_clock;
  // About 2 MiB of lines: the pipe takes a page, the queue a mebibyte, the rest is lost.
  const std::string filler(3000, '.');
  const int count = 700;
  auto started = clock::now();
  auto slowest = clock::duration::zero();
  for (int i = 0; i < count; ++i) {
    auto before = clock::now();
    Line("line " + std::to_string(i) + " " + filler);
    slowest = std::max(slowest, clock::now() - before);
  }
  // One caller waits a moment for its line before the output counts as stalled; none waits longer.
  EXPECT_LT(slowest, std::chrono::seconds(1));
  EXPECT_LT(clock::now() - started, std::chrono::seconds(3));

  auto flushStarted = clock::now();
  Flush();
  EXPECT_LT(clock::now() - flushStarted, std::chrono::seconds(3)) << "Flush gives up on an output that takes nothing";

  std::thread reader;
  std::string text;
  reader = std::thread([&] { text = readUntil("tarnwick: the reader is back\n"); });
  Line("the reader is back");
  reader.join();

  // Every line that was kept comes in order, then the count of the lost ones, then what came after.
  size_t at = 0;
  int kept = 0;
  while (text.compare(at, 15, "tarnwick: line ") == 0) {
    std::string expected = "tarnwick: line " + std::to_string(kept) + " " + filler + "\n";
    ASSERT_EQ(text.compare(at, expected.size(), expected), 0) << "line " << kept;
    at += expected.size();
    ++kept;
  }
  EXPECT_GT(kept, 300);
  EXPECT_LT(kept, count);
  EXPECT_EQ(text.substr(at), "tarnwick: WARNING " + std::to_string(count - kept) +
                                 " lines were not written: standard output did not take them\n"
                                 "tarnwick: the reader is back\n");
}

}  // namespace
}  // namespace tarnwick::internal::log

namespace tarnwick::internal::log {
namespace {

// The traces in text: their first frames, numbered 0 (padded to " 0# " in a trace of ten frames or more).
size_t tracesIn(const std::string& text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.starts_with("0# ") || line.starts_with(" 0# ")) ++count;
    at = end + 1;
  }
  return count;
}

TEST(LogTest, AStackTraceIsWrittenWithItsNamesOnceFlushed) {
  ::testing::internal::CaptureStderr();
  StackTrace();
  Flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(tracesIn(err), 1u) << err;
  // Symbolised: the test's own function is named in the trace.
  EXPECT_NE(err.find("AStackTraceIsWrittenWithItsNamesOnceFlushed"), std::string::npos) << err;
}

TEST(LogTest, AStalledErrorStreamNeverBlocksTheReporterAndLostTracesAreCounted) {
  const int count = 200;
  std::string text;
  {
    unreadPipe err(STDERR_FILENO);
    // Nobody reads standard error: the trace thread blocks on its first trace, and
    // this thread would hang here if reporting waited for it.
    for (int i = 0; i < count; ++i) StackTrace();
    std::thread reader([&] { text = err.readUntil("too many were waiting\n"); });
    Flush();
    reader.join();
  }
  const size_t written = tracesIn(text);
  EXPECT_GE(written, 64u);
  EXPECT_LT(written, static_cast<size_t>(count));
  EXPECT_NE(text.find("WARNING " + std::to_string(count - written) +
                      " more stack traces were not written: too many were waiting\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tarnwick::internal::log

#include "shell/internal/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

// Standard output redirected to a pipe of one page that the test reads only when it chooses.
class UnreadStdoutTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(pipe_), 0);
    ::fcntl(pipe_[1], F_SETPIPE_SZ, 4096);
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved_, 0);
    ASSERT_GE(::dup2(pipe_[1], STDOUT_FILENO), 0);
  }
  void TearDown() override {
    ::dup2(saved_, STDOUT_FILENO);
    for (int fd : {saved_, pipe_[0], pipe_[1]}) ::close(fd);
  }

  // Reads the pipe until a line holds `last`.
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

  int pipe_[2] = {-1, -1};
  int saved_ = -1;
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

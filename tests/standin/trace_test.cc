// The stand-in's trace writer on its own: the file must stay in time order when
// a line stamped as its call arrives is handed over after lines stamped later,
// since tests and the round-trip benchmark read the lines in file order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "standin/trace.h"

namespace {

using namespace std::chrono_literals;
namespace trace = standin::trace;

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::path(::testing::TempDir()) /
            (std::string("trace_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl");
    std::filesystem::remove(path_);
    trace::Open(path_.c_str());
  }
  void TearDown() override {
    trace::Open(nullptr);
    if (!HasFailure()) std::filesystem::remove(path_);
  }

  // The calls in file order, each with its stamp.
  std::vector<std::pair<std::string, int64_t>> Lines() {
    trace::Flush();
    std::vector<std::pair<std::string, int64_t>> lines;
    std::ifstream file(path_);
    for (std::string text; std::getline(file, text);) {
      auto line = nlohmann::json::parse(text);
      lines.emplace_back(line["call"], line["t_us"]);
    }
    return lines;
  }

  std::filesystem::path path_;
};

TEST_F(TraceTest, ALineStampedOnArrivalGoesBeforeTheLinesStampedAfterIt) {
  trace::Line early = trace::Begin("early");
  trace::Stamp(early);
  // Another thread traces while the early line is still being built, and the
  // writer gets several chances to write what it has before the early line comes.
  std::async(std::launch::async, [] {
    std::this_thread::sleep_for(1ms);
    trace::Line later = trace::Begin("later");
    trace::Write(later);
  }).wait();
  std::this_thread::sleep_for(10ms);
  const int64_t stamped = early["t_us"];
  early["field"] = "filled in late";
  trace::Write(early);
  trace::Line last = trace::Begin("last");
  trace::Write(last);

  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, "early");
  EXPECT_EQ(lines[0].second, stamped);
  EXPECT_EQ(lines[1].first, "later");
  EXPECT_EQ(lines[2].first, "last");
  EXPECT_LT(lines[0].second, lines[1].second);
  EXPECT_LE(lines[1].second, lines[2].second);
}

TEST_F(TraceTest, OnceTheStampedLineIsWrittenNothingIsHeldBack) {
  trace::Line stamped = trace::Begin("stamped");
  trace::Stamp(stamped);
  trace::Write(stamped);
  trace::Line after = trace::Begin("after");
  trace::Write(after);
  // No Flush: the writer must get there by itself, as tests that poll the file rely on.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  std::vector<std::string> calls;
  while (calls.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    calls.clear();
    std::ifstream file(path_);
    for (std::string text; std::getline(file, text);) calls.push_back(nlohmann::json::parse(text)["call"]);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"stamped", "after"}));
}

}  // namespace

#include "shell/internal/wakeup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarnwick::internal::wakeup {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// A pipe standing in for the X connection: quiet until the test writes to it.
class WakeupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Available());
    ASSERT_EQ(pipe(ends_), 0);
    // Signals left over from another test would end the first wait early.
    Wait(ends_[0], 0);
  }
  void TearDown() override {
    close(ends_[0]);
    close(ends_[1]);
  }

  int connection() const { return ends_[0]; }
  void connectionReceives() const { ASSERT_EQ(write(ends_[1], "x", 1), 1); }

  // How long a wait of at most `timeout` took, and what it returned.
  std::pair<steady_clock::duration, bool> timedWait(std::chrono::duration<double> timeout) const {
    const auto start = steady_clock::now();
    const bool hasData = Wait(connection(), timeout.count());
    return {steady_clock::now() - start, hasData};
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST_F(WakeupTest, SignalsGivenBeforeTheWaitEndItAtOnceAndAreUsedUpByIt) {
  Signal();
  Signal();
  Signal();
  auto [took, hasData] = timedWait(5s);
  EXPECT_LT(took, 2s) << "a signal given before the wait was lost";
  EXPECT_FALSE(hasData);

  auto [second, secondHasData] = timedWait(50ms);
  EXPECT_GE(second, 50ms) << "signals that one wait used up ended the next one too";
  EXPECT_FALSE(secondHasData);
}

TEST_F(WakeupTest, SignalFromAnotherThreadEndsAWaitInProgress) {
  std::thread signaller([] {
    std::this_thread::sleep_for(30ms);
    Signal();
  });
  auto [took, hasData] = timedWait(5s);
  signaller.join();
  EXPECT_GE(took, 20ms) << "the wait ended before the signal";
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(hasData);
}

TEST_F(WakeupTest, DataOnTheConnectionEndsTheWaitAndIsReportedAlsoBesideASignal) {
  connectionReceives();
  auto [took, hasData] = timedWait(5s);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(hasData);

  Signal();
  EXPECT_TRUE(timedWait(5s).second) << "a signal hid the connection's data";
}

}  // namespace
}  // namespace tarnwick::internal::wakeup

#include "shell/internal/wakeup.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace tarnwick::internal::wakeup {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// How long a wait on the descriptor of at most `timeout` took, and whether it found a signal.
std::pair<steady_clock::duration, bool> timedWait(std::chrono::milliseconds timeout) {
  pollfd watched{Descriptor(), POLLIN, 0};
  const auto start = steady_clock::now();
  const bool signalled = poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
  return {steady_clock::now() - start, signalled};
}

class WakeupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Available());
    // Signals left over from another test would end the first wait early.
    Clear();
  }
};

TEST_F(WakeupTest, SignalsGivenBeforeTheWaitEndItAtOnceAndOneClearUsesThemAllUp) {
  Signal();
  Signal();
  Signal();
  auto [took, signalled] = timedWait(5000ms);
  EXPECT_LT(took, 2s) << "a signal given before the wait was lost";
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(timedWait(0ms).second) << "waiting used the signals up: only Clear may";

  Clear();
  auto [second, stillSignalled] = timedWait(50ms);
  EXPECT_GE(second, 50ms) << "signals that Clear used up ended the next wait too";
  EXPECT_FALSE(stillSignalled);
  Clear();  // with nothing pending it returns at once
}

TEST_F(WakeupTest, SignalFromAnotherThreadEndsAWaitInProgress) {
  std::thread signaller([] {
    std::this_thread::sleep_for(30ms);
    Signal();
  });
  auto [took, signalled] = timedWait(5000ms);
  signaller.join();
  EXPECT_GE(took, 20ms) << "the wait ended before the signal";
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(signalled);
  Clear();
}

}  // namespace
}  // namespace tarnwick::internal::wakeup

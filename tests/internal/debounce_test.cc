/*
 * Checks that a debouncer runs only the last function of a burst, once its delay has passed since
 * the last call, and that destroying it neither runs nor waits for anything. New gives a callable
 * that can be copied; the functions handed to it run later on a timer thread. They report through
 * a Record or a Gate, and the tests wait on its condition variable with a time limit. Both are
 * held by shared pointers captured by value, so a function that outlasts the debouncer or the test
 * body still has valid state.
 */
#include "shell/internal/debounce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::internal::debounce {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the debounced functions record, shared with the timer thread.
struct Record {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::pair<int, Clock::time_point>> runs;

  void Add(int id) {
    std::lock_guard guard(mu);
    runs.emplace_back(id, Clock::now());
    changed.notify_all();
  }
  // Returns at once if enough runs are already recorded, and false if the time runs out first.
  // More runs than asked for also satisfy it, so tests check the exact count afterwards.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, [&] { return runs.size() >= count; });
  }
};

TEST(DebounceTest, BurstRunsOnlyTheLastFunctionAfterTheDelay) {
  auto record = std::make_shared<Record>();
  auto debounced = New(50ms);
  Clock::time_point lastCall;
  for (int id = 1; id <= 5; ++id) {
    // Taken before the call, so the measured delay can't come out shorter than the real one.
    lastCall = Clock::now();
    debounced([record, id] { record->Add(id); });
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(record->WaitFor(1, 2s));
  std::this_thread::sleep_for(100ms);  // a second run would come within this

  std::lock_guard guard(record->mu);
  ASSERT_EQ(record->runs.size(), 1u);
  EXPECT_EQ(record->runs[0].first, 5);
  auto delay = record->runs[0].second - lastCall;
  EXPECT_GE(delay, 50ms) << "ran before the delay had passed since the last call";
  EXPECT_LT(delay, 150ms);
}

TEST(DebounceTest, BurstsFartherApartThanTheDelayEachRun) {
  auto record = std::make_shared<Record>();
  auto debounced = New(20ms);
  debounced([record] { record->Add(1); });
  ASSERT_TRUE(record->WaitFor(1, 2s));
  // The first run has been awaited, so these two calls form a new burst: 3 replaces 2, and the
  // record ends as 1, 3.
  debounced([record] { record->Add(2); });
  debounced([record] { record->Add(3); });
  ASSERT_TRUE(record->WaitFor(2, 2s));
  std::lock_guard guard(record->mu);
  ASSERT_EQ(record->runs.size(), 2u);
  EXPECT_EQ(record->runs[1].first, 3);
}

TEST(DebounceTest, DestroyingDropsThePendingFunction) {
  auto record = std::make_shared<Record>();
  {
    auto debounced = New(30ms);
    auto copy = debounced;  // the timer lives while any copy does
    // Drops one of two holders, and the remaining copy must still take a call. That copy goes at
    // the end of the block, well before the 30 ms are over.
    debounced = nullptr;
    copy([record] { record->Add(1); });
  }
  EXPECT_FALSE(record->WaitFor(1, 100ms));
}

// The window-move function blocks until the main loop runs its refresh; when
// the debouncer goes away with the loop already ended, that must not hang.
TEST(DebounceTest, DestroyingWhileAFunctionBlocksDoesNotWaitForIt) {
  // The flags are guarded by the mutex and set in order: the function has entered, the test opens
  // the gate, the function has left.
  struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    bool entered = false, open = false, left = false;
  };
  auto gate = std::make_shared<Gate>();
  {
    auto debounced = New(1ms);
    debounced([gate] {
      std::unique_lock lock(gate->mu);
      gate->entered = true;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->open; });
      gate->left = true;
      gate->changed.notify_all();
    });
    // Destruction must find the function already blocked. The lock is declared after the
    // debouncer, so it is released before the debouncer is destroyed.
    std::unique_lock lock(gate->mu);
    ASSERT_TRUE(gate->changed.wait_for(lock, 2s, [&] { return gate->entered; }));
  }
  // Reached only if destruction did not wait, since nothing else opens the gate. The function must
  // then still run to its end.
  std::unique_lock lock(gate->mu);
  gate->open = true;
  gate->changed.notify_all();
  EXPECT_TRUE(gate->changed.wait_for(lock, 2s, [&] { return gate->left; }));
}

TEST(DebounceTest, CallsFromManyThreadsRunOnce) {
  auto record = std::make_shared<Record>();
  auto debounced = New(40ms);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    // The debouncer is shared by reference, which holds because the threads are joined before it
    // goes; the thread's number is copied because the loop changes it.
    callers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) debounced([record, t] { record->Add(t); });
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(record->WaitFor(1, 2s));
  std::this_thread::sleep_for(100ms);
  std::lock_guard guard(record->mu);
  // Which thread calls last is left to chance, so only the count is checked: 80 calls, one run.
  EXPECT_EQ(record->runs.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::internal::debounce

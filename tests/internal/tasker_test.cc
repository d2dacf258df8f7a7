/*
 * Exercises the hand-over of functions from other threads to the main thread, whose part the
 * test's own thread plays. Do queues a function and blocks, Post queues and returns, and Run
 * either calls it at once or queues, wakes and blocks. Queued functions run inside ExecuteTasks,
 * so a test must drain or close the tasker before it joins a blocked sender, or the join hangs.
 */
#include "shell/internal/tasker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarnwick::internal::tasker {
namespace {

using namespace std::chrono_literals;

TEST(TaskerTest, DoReturnsOnlyAfterTheMainThreadRanIt) {
  Tasker tasker;
  const auto mainThread = std::this_thread::get_id();
  std::atomic<bool> ran = false;
  std::atomic<bool> returned = false;
  // Needs no atomic: the drain writes it on this thread, which also reads it.
  std::thread::id ranOn;
  std::thread sender([&] {
    tasker.Do([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
    EXPECT_TRUE(ran) << "Do returned before its function ran";
    returned = true;
  });

  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned) << "Do returned without a drain";
  // Repeated because a drain may come before the sender has queued anything.
  while (!ran) {
    tasker.ExecuteTasks();
    std::this_thread::yield();
  }
  // The function sets ran before Do returns, so returned is certain only after the join.
  sender.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ranOn, mainThread);
}

TEST(TaskerTest, RunOnTheMainThreadRunsAtOnceWithoutAWakeUp) {
  Tasker tasker;
  int wakeUps = 0;
  bool ran = false;
  // The flag says whether the caller is on the main thread; the last argument is the wake-up.
  tasker.Run([&] { ran = true; }, true, [&] { ++wakeUps; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(wakeUps, 0);
  tasker.Post([&] { ran = false; });
  tasker.ExecuteTasks();
  EXPECT_FALSE(ran) << "Run on the main thread also queued its function";
}

TEST(TaskerTest, RunOffTheMainThreadQueuesThenWakesThenWaits) {
  Tasker tasker;
  std::atomic<int> wakeUps = 0;
  std::atomic<bool> ran = false;
  std::atomic<bool> returned = false;
  std::thread caller([&] {
    tasker.Run([&] { ran = true; }, false, [&] { ++wakeUps; });
    EXPECT_TRUE(ran) << "Run returned before its function ran";
    returned = true;
  });
  while (wakeUps == 0) std::this_thread::yield();
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(returned) << "Run returned without a drain";
  // The single drain the wake-up stands for must find the function.
  tasker.ExecuteTasks();
  EXPECT_TRUE(ran) << "woken before the function was queued";
  // The drain releases Run, but the caller may need a moment longer to set returned.
  while (!returned) {
    tasker.ExecuteTasks();
    std::this_thread::yield();
  }
  caller.join();
  EXPECT_EQ(wakeUps, 1);
}

TEST(TaskerTest, ExecuteTasksRunsInOrderUntilFoundEmpty) {
  Tasker tasker;
  tasker.ExecuteTasks();  // nothing handed over: returns at once

  std::vector<int> order;
  tasker.Post([&] { order.push_back(1); });
  tasker.Post([&] {
    order.push_back(2);
    // Queued during the drain: the same drain runs it.
    tasker.Post([&] { order.push_back(4); });
  });
  tasker.Post([&] { order.push_back(3); });
  EXPECT_TRUE(order.empty()) << "Post ran its function instead of queueing it";
  tasker.ExecuteTasks();
  // The third function was already queued when the second one posted 4, so 4 lands behind it.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  tasker.ExecuteTasks();
  EXPECT_EQ(order.size(), 4u) << "a function ran twice";
}

TEST(TaskerTest, ManySendersAllReleased) {
  Tasker tasker;
  constexpr int kSenders = 8;
  constexpr int kEach = 50;
  std::atomic<int> done = 0;
  int ran = 0;  // main thread only
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      // Even turns block until a drain and odd ones do not, so each sender makes 25 calls of each
      // kind.
      for (int i = 0; i < kEach; ++i) {
        if (i % 2 == 0) {
          tasker.Do([&] { ++ran; });
        } else {
          tasker.Post([&] { ++ran; });
        }
      }
      ++done;
    });
  }
  while (done < kSenders) tasker.ExecuteTasks();
  for (auto& sender : senders) sender.join();
  // A sender's last turn, i = 49, is a Post, which does not wait: done can reach 8 with functions
  // still queued. This drain runs them, to make 400.
  tasker.ExecuteTasks();
  EXPECT_EQ(ran, kSenders * kEach);
}

// The exception leaves ExecuteTasks on the draining thread, not Do on the sender's, and the sender
// must be let go all the same.
TEST(TaskerTest, ThrowingFunctionStillReleasesItsSender) {
  Tasker tasker;
  std::atomic<bool> queued = false;
  std::thread sender([&] {
    queued = true;
    tasker.Do([] { throw std::runtime_error("boom"); });
  });
  bool thrown = false;
  while (!thrown) {
    try {
      tasker.ExecuteTasks();
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }
  sender.join();  // hangs if the throw left Do blocked
  EXPECT_TRUE(queued);
}

TEST(TaskerTest, CloseReleasesTheWaitingCallersAndRefusesAllLaterWork) {
  Tasker tasker;
  std::atomic<bool> queued = false;
  // -1 means that Run has not returned yet; its bool is then stored as 0 or 1.
  std::atomic<int> earlyGot = -1;
  bool ran = false;
  // The wake-up comes after the queueing, so once queued is set, Close is sure to find this
  // function.
  std::thread early([&] { earlyGot = tasker.Run([&] { ran = true; }, false, [&] { queued = true; }); });
  while (!queued) std::this_thread::yield();
  // True means accepted, not run: the close below drops this function too.
  EXPECT_TRUE(tasker.Post([&] { ran = true; }));

  tasker.Close();
  early.join();  // hangs if Close left the queued caller blocked
  EXPECT_EQ(earlyGot, 0) << "the caller was not told that its function did not run";

  std::thread late([&] {
    EXPECT_FALSE(tasker.Do([&] { ran = true; }));  // hangs if a Do after the close waits for a drain
    EXPECT_FALSE(tasker.Run([&] { ran = true; }, false, [] { ADD_FAILURE() << "woke a loop that has ended"; }));
    EXPECT_FALSE(tasker.Post([&] { ran = true; }));
  });
  late.join();
  tasker.ExecuteTasks();
  EXPECT_FALSE(ran) << "work queued before the close, or handed over after it, ran";

  // On the main thread there is nothing to wait for: the function runs at once.
  EXPECT_TRUE(tasker.Run([&] { ran = true; }, true, [] {}));
  EXPECT_TRUE(ran);
}

TEST(TaskerTest, DoTellsThatItsFunctionRan) {
  Tasker tasker;
  std::atomic<int> got = -1;
  // The bool that Do returns becomes 1 or 0, which ends the drain loop's wait on -1.
  std::thread sender([&] { got = tasker.Do([] {}); });
  while (got == -1) tasker.ExecuteTasks();
  sender.join();
  EXPECT_EQ(got, 1);
}

}  // namespace
}  // namespace tarnwick::internal::tasker

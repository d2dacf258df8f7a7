#include "shell/internal/threadpool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarnwick::internal::threadpool {
namespace {

using namespace std::chrono_literals;

// Counts calls and lets the test wait for a number of them.
class calls {
 public:
  void Done() {
    std::lock_guard lock(mutex_);
    ++done_;
    changed_.notify_all();
  }
  bool WaitFor(int count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
};

// Functions that block until released, as long handlers do.
class gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

bool threadsBecome(const ThreadPool& pool, size_t count) {
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    if (pool.Threads() == count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(ThreadPool, BlockedFunctionsNeverDelayOthers) {
  ThreadPool pool;
  // Shared with the functions, which may still be leaving the gate when the test ends.
  auto held = std::make_shared<gate>();
  auto blocked = std::make_shared<calls>(), free = std::make_shared<calls>();
  // Far more blocked functions than cores, and more than any fixed pool would keep.
  constexpr int kBlocked = 64;
  for (int i = 0; i < kBlocked; ++i) {
    ASSERT_FALSE(pool.Run([held, blocked] {
      blocked->Done();
      held->Wait();
    }));
  }
  EXPECT_TRUE(blocked->WaitFor(kBlocked)) << "a function waited for a blocked one";
  ASSERT_FALSE(pool.Run([free] { free->Done(); }));
  EXPECT_TRUE(free->WaitFor(1));
  held->Open();
}

TEST(ThreadPool, IdleThreadsAreReusedAndThenLetGo) {
  ThreadPool pool(200ms);
  struct record {
    std::mutex mutex;
    std::set<std::thread::id> ranOn;
    calls finished;
  };
  auto seen = std::make_shared<record>();
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(pool.Run([seen] {
      {
        std::lock_guard lock(seen->mutex);
        seen->ranOn.insert(std::this_thread::get_id());
      }
      seen->finished.Done();
    }));
    ASSERT_TRUE(seen->finished.WaitFor(i + 1));
  }
  // One after the other, the calls found the thread of the one before idle; a
  // thread may still be on its way back to idle when the next call comes.
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_LE(seen->ranOn.size(), 3u);
  }
  EXPECT_TRUE(threadsBecome(pool, 0)) << pool.Threads() << " threads still alive after the idle time";
  ASSERT_FALSE(pool.Run([seen] { seen->finished.Done(); }));
  EXPECT_TRUE(seen->finished.WaitFor(21)) << "the pool did not start a new thread once the old ones had gone";
}

TEST(ThreadPool, AnExceptionEndsOnlyItsCall) {
  ThreadPool pool;
  auto finished = std::make_shared<calls>();
  ASSERT_FALSE(pool.Run([] { throw std::runtime_error("thrown by the test"); }));
  ASSERT_FALSE(pool.Run([] { throw 42; }));
  ASSERT_FALSE(pool.Run([finished] { finished->Done(); }));
  EXPECT_TRUE(finished->WaitFor(1));
}

// The threads of the process, as the kernel counts them.
size_t processThreads() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

TEST(ThreadPool, DestroyingThePoolEndsItsIdleThreads) {
  // A sanitizer's runtime starts a thread of its own with the process's second thread: start it first,
  // so that the count taken here already holds it.
  std::thread([] {}).join();
  const size_t before = processThreads();
  auto finished = std::make_shared<calls>();
  auto pool = std::make_unique<ThreadPool>(std::chrono::hours(1));
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(pool->Run([finished] { finished->Done(); }));
  ASSERT_TRUE(finished->WaitFor(4));
  pool.reset();
  bool ended = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; !ended && std::chrono::steady_clock::now() < deadline;) {
    ended = processThreads() <= before;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(ended) << processThreads() << " threads, " << before << " before the pool";
}

TEST(ThreadPool, CloseEndsTheIdleThreadsWaitsForTheBusyOnesAndNamesTheOneThatWillNotEnd) {
  ThreadPool pool(std::chrono::hours(1));
  auto finished = std::make_shared<calls>();
  auto held = std::make_shared<gate>();
  auto shortOne = std::make_shared<gate>();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(pool.Run([finished] { finished->Done(); }));
  ASSERT_TRUE(finished->WaitFor(3));
  ASSERT_FALSE(pool.Run([held] { held->Wait(); }, "the stuck one"));
  ASSERT_FALSE(pool.Run(
      [shortOne, finished] {
        shortOne->Wait();
        finished->Done();
      },
      "the short one"));
  std::thread opener([shortOne] {
    std::this_thread::sleep_for(50ms);
    shortOne->Open();
  });

  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  pool.Close(300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string out = testing::internal::GetCapturedStdout();
  opener.join();
  EXPECT_TRUE(finished->WaitFor(4)) << "Close gave up on a function that ended within its patience";
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(out,
            "tarnwick: WARNING a pool thread still runs the stuck one 300 ms after the end of the run; it is left to "
            "end on its own\n");
  EXPECT_TRUE(threadsBecome(pool, 1)) << "the idle threads did not end at the close";
  EXPECT_TRUE(pool.Run([] { ADD_FAILURE() << "ran after the close"; })) << "a closed pool took work";

  held->Open();
  EXPECT_TRUE(threadsBecome(pool, 0)) << "the stuck thread did not end once its function had";
  testing::internal::CaptureStdout();
  pool.Close(1s);  // nothing busy: returns at once, and says nothing
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace tarnwick::internal::threadpool

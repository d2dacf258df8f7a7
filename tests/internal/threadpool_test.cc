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

}  // namespace
}  // namespace tarnwick::internal::threadpool

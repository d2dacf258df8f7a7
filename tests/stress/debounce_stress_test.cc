// Ten thousand window moves from another thread through the debouncer and the tasker
// the main loop drains, the way the shell refreshes the window after a move: the
// debouncer's timer thread only queues the refresh, and the main thread runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "shell/internal/debounce.h"
#include "shell/internal/tasker.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto settle = 50ms;

struct refresh {
  int move;
  Clock::time_point at;
  std::thread::id thread;
};

TEST(DebounceStress, TenThousandMovesFromAnotherThreadRefreshOnlyAfterTheySettle) {
  constexpr int moves = 10000;
  auto tasker = std::make_shared<internal::tasker::Tasker>();
  std::mutex refreshesLock;
  std::vector<refresh> refreshes;
  std::vector<Clock::time_point> before(moves), after(moves);

  auto debounced = internal::debounce::New(settle);
  std::atomic<bool> moving = true;
  std::thread mover([&] {
    // Bursts of moves with pauses around the settle time, so that the timer firing
    // races with the next move; the pauses are seeded, so a failure repeats.
    std::mt19937 random(20240611);
    for (int move = 0; move < moves; ++move) {
      before[move] = Clock::now();
      debounced([tasker, &refreshesLock, &refreshes, move] {
        tasker->Do([&refreshesLock, &refreshes, move] {
          std::lock_guard lock(refreshesLock);
          refreshes.push_back({move, Clock::now(), std::this_thread::get_id()});
        });
      });
      after[move] = Clock::now();
      if (move % 400 == 399) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 70));
    }
    moving = false;
  });

  // The main loop: drains the tasker at least every few milliseconds until the last
  // move has been refreshed or a generous bound has passed.
  const auto mainThread = std::this_thread::get_id();
  const auto deadline = Clock::now() + 60s;
  auto lastRefreshed = [&] {
    std::lock_guard lock(refreshesLock);
    return !refreshes.empty() && refreshes.back().move == moves - 1;
  };
  while (Clock::now() < deadline && (moving || !lastRefreshed())) {
    tasker->ExecuteTasks();
    std::this_thread::sleep_for(2ms);
  }
  mover.join();
  // A refresh that came late or twice would show up within another settle time.
  const auto quiet = Clock::now() + 3 * settle;
  while (Clock::now() < quiet) {
    tasker->ExecuteTasks();
    std::this_thread::sleep_for(2ms);
  }

  std::lock_guard lock(refreshesLock);
  ASSERT_FALSE(refreshes.empty());
  EXPECT_EQ(refreshes.back().move, moves - 1) << "the last move was never refreshed";
  EXPECT_GE(refreshes.back().at - before[moves - 1], settle);
  for (size_t i = 0; i < refreshes.size(); ++i) {
    const refresh& r = refreshes[i];
    SCOPED_TRACE(r.move);
    EXPECT_EQ(r.thread, mainThread);
    if (i > 0) {
      EXPECT_GT(r.move, refreshes[i - 1].move) << "refreshed twice or out of order";
    }
    // A refresh only for a move that the next one did not follow within the settle time.
    if (r.move + 1 < moves) {
      EXPECT_GE(after[r.move + 1] - before[r.move], settle) << "refreshed before the moves settled";
    }
  }
  // Most moves are swallowed: at most one refresh per pause of the mover, and the last.
  EXPECT_LE(refreshes.size(), static_cast<size_t>(moves / 400 + 1));
}

}  // namespace
}  // namespace tarnwick

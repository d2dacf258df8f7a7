#include "shell/event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/internal/wakeup.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

FlutterTask task(uint64_t number) {
  return FlutterTask{reinterpret_cast<FlutterTaskRunner>(0x1234), number};
}

// As the engine mostly does: from a thread of its own, so that the post wakes
// the loop with an empty event rather than marking the main thread's next wait.
void postFromEngineThread(EventLoop& loop, FlutterTask t, uint64_t targetTimeNanos) {
  std::thread([&] { loop.PostTask(t, targetTimeNanos); }).join();
}

// A loop on fixed clocks, so that every wait can be checked exactly.
class EventLoopTest : public testing::Test {
 protected:
  EventLoopTest() : loop([this] { ++wakeUps; }, [this](const FlutterTask& t) { return run(t); }, clocks()) {}

  EventLoop::Clocks clocks() {
    return EventLoop::Clocks{[this] { return engineNow.load(); }, [this] { return monotonicNow.load(); }};
  }

  // One pass; gives the time-out the loop asked the window system for.
  double pass() {
    double timeout = -1;
    loop.WaitForEvents([&](double seconds) { timeout = seconds; });
    return timeout;
  }

  Error run(const FlutterTask& t) {
    ran.push_back(t.task);
    if (onRun) return onRun(t);
    return Error();
  }

  std::atomic<uint64_t> engineNow = 5'000'000'000;
  std::atomic<steady_clock::time_point> monotonicNow = steady_clock::time_point{} + 1000s;
  std::atomic<int> wakeUps = 0;
  std::vector<uint64_t> ran;
  std::function<Error(const FlutterTask&)> onRun;
  EventLoop loop;
};

TEST_F(EventLoopTest, WaitsUntilTheNextTaskButNeverLongerThanTheRefreshRate) {
  struct Case {
    const char* name;
    std::vector<int64_t> aheadNanos;  // target time minus engine now, per posted task
    double wantTimeout;
    size_t wantRun;
  };
  const std::vector<Case> cases = {
      {"empty queue", {}, 0.025, 0},
      {"5 ms ahead", {5'000'000}, 0.005, 0},
      {"100 ms ahead", {100'000'000}, 0.025, 0},
      {"25 ms ahead", {25'000'000}, 0.025, 0},
      {"1.5 ms and 40 ms ahead", {40'000'000, 1'500'000}, 0.0015, 0},
      {"due now", {0}, 0.025, 1},
      {"already past on the engine clock", {-3'000'000'000}, 0.025, 1},
      {"one due, one 7 ms ahead", {-1, 7'000'000}, 0.007, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ran.clear();
    EventLoop fresh([] {}, [this](const FlutterTask& t) { return run(t); }, clocks());
    for (int64_t ahead : c.aheadNanos) postFromEngineThread(fresh, task(1), engineNow + static_cast<uint64_t>(ahead));
    double timeout = -1;
    fresh.WaitForEvents([&](double seconds) { timeout = seconds; });
    EXPECT_DOUBLE_EQ(timeout, c.wantTimeout);
    EXPECT_EQ(ran.size(), c.wantRun);
  }
}

TEST_F(EventLoopTest, DueTasksRunEarliestFirstAndLaterOnesWait) {
  const uint64_t t = engineNow;
  postFromEngineThread(loop, task(2), t + 2'000'000);
  postFromEngineThread(loop, task(1), t + 1'000'000);
  postFromEngineThread(loop, task(3), t + 3'000'000);
  postFromEngineThread(loop, task(9), t + 9'000'000);
  EXPECT_EQ(wakeUps, 4) << "every post wakes the main loop";

  monotonicNow = monotonicNow.load() + 3ms;  // t+3 is due: "at or before now"
  EXPECT_DOUBLE_EQ(pass(), 0.006);
  EXPECT_EQ(ran, (std::vector<uint64_t>{1, 2, 3}));

  monotonicNow = monotonicNow.load() + 6ms;
  EXPECT_DOUBLE_EQ(pass(), 0.025);
  EXPECT_EQ(ran, (std::vector<uint64_t>{1, 2, 3, 9}));
}

TEST_F(EventLoopTest, TheWaitForTheNextTaskCountsFromAfterTheWorkOfThePass) {
  const uint64_t t = engineNow;
  postFromEngineThread(loop, task(1), t);
  postFromEngineThread(loop, task(2), t + 5'000'000);
  // The due task takes 2 ms, the drain 1 ms: the next task is then 2 ms away.
  onRun = [this](const FlutterTask&) {
    monotonicNow = monotonicNow.load() + 2ms;
    return Error();
  };
  double timeout = -1;
  loop.WaitForEvents([&](double seconds) { timeout = seconds; }, [this] { monotonicNow = monotonicNow.load() + 1ms; });
  EXPECT_EQ(ran, (std::vector<uint64_t>{1}));
  EXPECT_DOUBLE_EQ(timeout, 0.002);

  // Work that overruns the next task's time leaves no wait at all.
  monotonicNow = monotonicNow.load() + 2ms;  // task 2 is due
  postFromEngineThread(loop, task(3), engineNow + 1'000'000);
  onRun = [this](const FlutterTask&) {
    monotonicNow = monotonicNow.load() + 4ms;
    return Error();
  };
  EXPECT_EQ(pass(), 0.0);
  EXPECT_EQ(ran, (std::vector<uint64_t>{1, 2}));
}

TEST_F(EventLoopTest, TasksPostedDuringAPassWaitForTheNext) {
  // Posting from inside a task and from inside the wait also shows that the
  // queue's lock is free while either runs.
  onRun = [this](const FlutterTask& t) {
    if (t.task == 1) loop.PostTask(task(2), engineNow);
    return Error();
  };
  postFromEngineThread(loop, task(1), engineNow);
  double firstWait = -1;
  loop.WaitForEvents([&](double seconds) {
    firstWait = seconds;
    loop.PostTask(task(3), engineNow);
  });
  EXPECT_EQ(ran, (std::vector<uint64_t>{1}));
  EXPECT_EQ(firstWait, 0.0) << "the post from inside a task must not leave its task waiting";
  EXPECT_EQ(pass(), 0.0) << "the post from inside the wait must not leave its task waiting";
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_DOUBLE_EQ(pass(), 0.025);
}

TEST_F(EventLoopTest, WakeOnTheMainThreadMakesTheNextWaitZeroAndOffItPostsAnEmptyEvent) {
  const int wakeUpsBefore = wakeUps;
  loop.Wake();
  EXPECT_EQ(wakeUps, wakeUpsBefore) << "the main thread woke itself through the window system";
  EXPECT_EQ(pass(), 0.0);
  EXPECT_DOUBLE_EQ(pass(), 0.025) << "one wake-up made more than one wait zero";

  // Woken from inside a pass (as a handler that replies does, from a task), and
  // after the wait (as the tasker drains do): each ends exactly the wait that follows.
  onRun = [this](const FlutterTask&) {
    loop.Wake();
    return Error();
  };
  postFromEngineThread(loop, task(1), engineNow);
  EXPECT_EQ(pass(), 0.0);
  loop.Wake();
  EXPECT_EQ(pass(), 0.0);
  EXPECT_DOUBLE_EQ(pass(), 0.025);

  const int wakeUpsOnMain = wakeUps;
  std::thread([this] { loop.Wake(); }).join();
  EXPECT_EQ(wakeUps, wakeUpsOnMain + 1) << "a wake-up from another thread must post an empty event";
  EXPECT_DOUBLE_EQ(pass(), 0.025) << "a wake-up from another thread marked the main thread's wait";
}

// The main loop drains its queues between the due tasks and the wait: work a
// task queues is done in the same pass, and only work queued by the drain
// itself (or after it) keeps the wait from blocking.
TEST_F(EventLoopTest, AfterTasksRunsBetweenTheDueTasksAndTheWait) {
  std::vector<std::string> order;
  onRun = [&](const FlutterTask&) {
    order.push_back("task");
    loop.Wake();  // as a handler's reply, queued for the drain
    return Error();
  };
  postFromEngineThread(loop, task(1), engineNow);
  bool wakeInDrain = false;
  auto passWithDrain = [&] {
    double timeout = -1;
    loop.WaitForEvents(
        [&](double seconds) {
          order.push_back("wait");
          timeout = seconds;
        },
        [&] {
          order.push_back("drain");
          if (wakeInDrain) loop.Wake();
        });
    return timeout;
  };
  EXPECT_DOUBLE_EQ(passWithDrain(), 0.025) << "the drain served the task's wake-up, yet the wait did not block";
  EXPECT_EQ(order, (std::vector<std::string>{"task", "drain", "wait"}));

  wakeInDrain = true;
  EXPECT_EQ(passWithDrain(), 0.0) << "work queued by the drain itself must not wait behind a blocking wait";
}

TEST_F(EventLoopTest, FailingTaskIsReportedAndTheNextStillRuns) {
  onRun = [](const FlutterTask& t) { return t.task == 7 ? Error("engine said no") : Error(); };
  loop.PostTask(task(7), engineNow - 2);
  loop.PostTask(task(8), engineNow - 1);
  loop.PostTask(FlutterTask{nullptr, 7}, engineNow);
  testing::internal::CaptureStdout();
  pass();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tarnwick: couldn't process task {0x1234 7}: engine said no\n"
            "tarnwick: couldn't process task {0x0 7}: engine said no\n");
  EXPECT_EQ(ran, (std::vector<uint64_t>{7, 8, 7}));
  pass();
  EXPECT_EQ(ran.size(), 3u) << "a failed task is dropped, not retried";
}

TEST_F(EventLoopTest, RunOnCurrentThreadOnlyOnTheCreatingThread) {
  EXPECT_TRUE(loop.RunOnCurrentThread());
  bool onOther = true;
  std::thread other([&] { onOther = loop.RunOnCurrentThread(); });
  other.join();
  EXPECT_FALSE(onOther);

  // A loop created on another thread belongs to that thread.
  std::unique_ptr<EventLoop> foreign;
  std::thread creator([&] { foreign = newEventLoop([] {}, [](const FlutterTask&) { return Error(); }); });
  creator.join();
  EXPECT_FALSE(foreign->RunOnCurrentThread());
}

TEST_F(EventLoopTest, TasksFromManyThreadsEachRunOnce) {
  constexpr int kThreads = 6;
  constexpr int kEach = 200;
  std::atomic<int> finished = 0;
  std::vector<std::thread> posters;
  for (int p = 0; p < kThreads; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) loop.PostTask(task(static_cast<uint64_t>(p * kEach + i)), engineNow - 1);
      ++finished;
    });
  }
  while (finished < kThreads) pass();
  for (auto& poster : posters) poster.join();
  pass();
  std::vector<uint64_t> sorted = ran;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
}

// The real clocks: the engine's (the stand-in's) against the steady clock.
TEST(EventLoopClockTest, TaskRunsOnceItsEngineTimeHasCome) {
  std::vector<steady_clock::time_point> ranAt;
  auto loop = newEventLoop([] {},
                           [&](const FlutterTask&) {
                             ranAt.push_back(steady_clock::now());
                             return Error();
                           });
  auto posted = steady_clock::now();
  loop->PostTask(task(1), FlutterEngineGetCurrentTime() + 5'000'000);
  for (int i = 0; i < 100 && ranAt.empty(); ++i) {
    loop->WaitForEvents([&](double seconds) {
      if (ranAt.empty()) {
        EXPECT_LE(seconds, 0.005) << "waited past the task's time";
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
  }
  ASSERT_EQ(ranAt.size(), 1u);
  EXPECT_GE(ranAt[0] - posted, 5ms);
  EXPECT_LT(ranAt[0] - posted, 500ms);
}

TEST(PostEmptyEventTest, WakesTheLoopOnlyWhileOpen) {
  ASSERT_TRUE(internal::wakeup::Available());
  int quiet[2];
  ASSERT_EQ(pipe(quiet), 0);
  // Whether the loop's next wait, with nothing on its connection, ends at once.
  const auto nextWaitEndsAtOnce = [&] {
    const auto start = steady_clock::now();
    internal::wakeup::Wait(quiet[0], 0.05);
    return steady_clock::now() - start < 40ms;
  };
  struct openCase {
    const char* what;
    std::function<void()> before;
    bool wakes;
  };
  for (const openCase& c : {
           openCase{"never opened", [] {}, false},
           openCase{"open", openEmptyEvents, true},
           openCase{"closed again",
                    [] {
                      openEmptyEvents();
                      closeEmptyEvents();
                    },
                    false},
       }) {
    SCOPED_TRACE(c.what);
    internal::wakeup::Wait(quiet[0], 0);
    c.before();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    postEmptyEvent();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    closeEmptyEvents();
    EXPECT_EQ(nextWaitEndsAtOnce(), c.wakes);
    // GLFW is never initialised here: a wake-up that reached it would be reported.
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
  }
  close(quiet[0]);
  close(quiet[1]);
}

// Where the wake-up counter cannot be made (no descriptor left when it is first
// needed), wake-ups go to GLFW instead. Run in a child process, where the counter
// has not been made yet.
TEST(PostEmptyEventTest, WithoutTheWakeUpCounterGoesToGlfw) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<int> taken;
        for (int fd = dup(0); fd >= 0; fd = dup(0)) taken.push_back(fd);
        const bool available = internal::wakeup::Available();
        for (int fd : taken) close(fd);
        if (available) std::_Exit(2);
        openEmptyEvents();
        testing::internal::CaptureStdout();
        postEmptyEvent();
        const std::string out = testing::internal::GetCapturedStdout();
        // GLFW is never initialised here, so the post that reached it is reported.
        std::_Exit(out.find("recovered from panic 'glfw.PostEmptyEvent()'") != std::string::npos ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick

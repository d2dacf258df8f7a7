#include "shell/loop/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "shell/internal/tasker.h"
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

  // One pass; gives the time-out the loop asked the wait for.
  double pass() {
    double timeout = -1;
    loop.WaitForEvents([&](std::span<pollfd>, double seconds) { timeout = seconds; });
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
    fresh.WaitForEvents([&](std::span<pollfd>, double seconds) { timeout = seconds; });
    EXPECT_DOUBLE_EQ(timeout, c.wantTimeout);
    EXPECT_EQ(ran.size(), c.wantRun);
  }
}

TEST_F(EventLoopTest, DueTasksRunEarliestFirstInTheOrderPostedAndLaterOnesWait) {
  const uint64_t t = engineNow;
  postFromEngineThread(loop, task(2), t + 2'000'000);
  postFromEngineThread(loop, task(1), t + 1'000'000);
  postFromEngineThread(loop, task(3), t + 3'000'000);
  postFromEngineThread(loop, task(9), t + 9'000'000);
  // Due at the same time as 1 and 2: each after the one posted before it.
  postFromEngineThread(loop, task(4), t + 1'000'000);
  postFromEngineThread(loop, task(5), t + 2'000'000);
  postFromEngineThread(loop, task(6), t + 1'000'000);
  EXPECT_EQ(wakeUps, 7) << "every post wakes the main loop";

  monotonicNow = monotonicNow.load() + 3ms;  // t+3 is due: "at or before now"
  EXPECT_DOUBLE_EQ(pass(), 0.006);
  EXPECT_EQ(ran, (std::vector<uint64_t>{1, 4, 6, 2, 5, 3}));

  monotonicNow = monotonicNow.load() + 6ms;
  EXPECT_DOUBLE_EQ(pass(), 0.025);
  EXPECT_EQ(ran, (std::vector<uint64_t>{1, 4, 6, 2, 5, 3, 9}));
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
  internal::tasker::Tasker handOvers;
  loop.AddTasker(handOvers);
  handOvers.Post([this] { monotonicNow = monotonicNow.load() + 1ms; });
  EXPECT_DOUBLE_EQ(pass(), 0.002);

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
  loop.WaitForEvents([&](std::span<pollfd>, double seconds) {
    firstWait = seconds;
    loop.PostTask(task(3), engineNow);
  });
  EXPECT_EQ(ran, (std::vector<uint64_t>{1}));
  EXPECT_EQ(firstWait, 0.0) << "the post from inside a task must not leave its task waiting";
  pass();
  EXPECT_EQ(ran, (std::vector<uint64_t>{1, 2, 3})) << "the posts from inside the pass must run in the next";
  EXPECT_DOUBLE_EQ(pass(), 0.025);
}

// Tasker by tasker in the order added, between the due tasks and the wait. A
// wake-up on the main thread before the drain is for work the drain does; one
// from inside the drain is for work it left, and the wait must not block.
TEST_F(EventLoopTest, HandOversRunBetweenTheDueTasksAndTheWaitTaskerByTasker) {
  internal::tasker::Tasker first, second;
  loop.AddTasker(first);
  loop.AddTasker(second);
  std::vector<std::string> order;
  onRun = [&](const FlutterTask&) {
    order.push_back("task");
    second.Post([&] { order.push_back("second 1"); });
    first.Post([&] {
      order.push_back("first 1");
      first.Post([&] { order.push_back("first 2"); });
    });
    second.Post([&] { order.push_back("second 2"); });
    loop.Wake();  // as a main-thread reply does after queuing
    return Error();
  };
  postFromEngineThread(loop, task(1), engineNow);
  double timeout = -1;
  loop.WaitForEvents([&](std::span<pollfd>, double seconds) {
    order.push_back("wait");
    timeout = seconds;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"task", "first 1", "first 2", "second 1", "second 2", "wait"}));
  EXPECT_DOUBLE_EQ(timeout, 0.025) << "the drain served the task's wake-up, yet the wait did not block";

  second.Post([&] {
    first.Post([] {});  // the first tasker is drained already in this pass
    loop.Wake();
  });
  EXPECT_EQ(pass(), 0.0) << "work queued by the drain itself must not wait behind a blocking wait";
  EXPECT_DOUBLE_EQ(pass(), 0.025);

  const int wakeUpsOnMain = wakeUps;
  loop.Wake();
  EXPECT_EQ(wakeUps, wakeUpsOnMain) << "the main thread woke itself through the window system";
  std::thread([this] { loop.Wake(); }).join();
  EXPECT_EQ(wakeUps, wakeUpsOnMain + 1) << "a wake-up from another thread must post an empty event";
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

// A pipe whose read end a test adds as a source.
class pipeEnds {
 public:
  pipeEnds() {
    if (pipe(ends_) != 0) ADD_FAILURE() << "no pipe";
  }
  ~pipeEnds() {
    close(ends_[0]);
    close(ends_[1]);
  }
  pipeEnds(const pipeEnds&) = delete;
  pipeEnds& operator=(const pipeEnds&) = delete;
  int ReadEnd() const { return ends_[0]; }
  void Write() const { ASSERT_EQ(write(ends_[1], "x", 1), 1); }
  void Drain() const {
    char byte;
    ASSERT_EQ(read(ends_[0], &byte, 1), 1);
  }

 private:
  int ends_[2] = {-1, -1};
};

// The real wait (ppoll) on a real descriptor: data written from another thread
// ends the wait and runs the callback on the main thread in the same pass.
TEST(EventLoopSourceTest, APipeWakesTheLoopAndItsCallbackRunsOnTheMainThreadUntilRemoved) {
  auto loop = newEventLoop([] {}, [](const FlutterTask&) { return Error(); });
  pipeEnds pipe;
  std::vector<std::thread::id> ranOn;
  std::vector<short> revents;
  EventLoop::Source source;
  source.fd = pipe.ReadEnd();
  source.onReady = [&](EventLoop::SourceEvents events) {
    ranOn.push_back(std::this_thread::get_id());
    revents.push_back(events.revents);
    pipe.Drain();
  };
  const EventLoop::SourceID id = loop->AddSource(std::move(source));
  EXPECT_NE(id, 0u);

  // The writer waits until the main thread is in the wait, then writes.
  std::atomic<bool> waiting = false;
  std::vector<int> watched;
  const EventLoop::WaitFunc wait = [&](std::span<pollfd> fds, double timeoutSeconds) {
    watched.clear();
    for (const pollfd& fd : fds) watched.push_back(fd.fd);
    waiting = true;
    EventLoop::PollWait(fds, timeoutSeconds);
  };
  std::thread writer([&] {
    while (!waiting) std::this_thread::yield();
    pipe.Write();
  });
  // The wait of a pass ends within 25 ms anyway; a writer slower than that is seen by the next one.
  for (int passes = 0; passes < 100 && ranOn.empty(); ++passes) loop->WaitForEvents(wait);
  writer.join();
  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_EQ(ranOn[0], std::this_thread::get_id());
  EXPECT_EQ(revents[0] & POLLIN, POLLIN);
  EXPECT_EQ(watched, std::vector<int>{pipe.ReadEnd()});

  loop->WaitForEvents(wait);
  EXPECT_EQ(ranOn.size(), 1u) << "a source that is not ready ran";

  loop->RemoveSource(id);
  pipe.Write();
  loop->WaitForEvents(wait);
  EXPECT_EQ(ranOn.size(), 1u) << "a removed source ran";
  EXPECT_TRUE(watched.empty()) << "a removed source is still waited on";
  loop->RemoveSource(id);  // unknown by now: nothing happens
}

// The order of step 4 and what a callback may do to the sources meanwhile.
TEST_F(EventLoopTest, ReadySourcesRunOncePreparedFirstThenInTheOrderAdded) {
  std::vector<std::string> order;
  std::map<int, short> ready;  // what the fake wait reports, by descriptor
  EventLoop::SourceID late = 0;
  EventLoop::SourceID removedByA = 0;
  const auto add = [&](int fd, std::string name, std::function<bool()> prepare = {}, std::function<void()> also = {}) {
    EventLoop::Source source;
    source.fd = fd;
    source.prepare = std::move(prepare);
    source.onReady = [&order, name, also](EventLoop::SourceEvents events) {
      order.push_back(name + (events.prepared ? " prepared" : "") + (events.revents != 0 ? " ready" : ""));
      if (also) also();
    };
    return loop.AddSource(std::move(source));
  };
  add(10, "a", {}, [&] {
    loop.RemoveSource(removedByA);
    late = add(14, "added by a");
  });
  add(11, "b", [] { return true; });
  removedByA = add(12, "c");
  add(13, "d", [] { return false; });
  ready = {{10, POLLIN}, {12, POLLIN}, {13, POLLHUP}, {11, POLLIN}, {14, POLLIN}};
  double timeout = -1;
  std::vector<int> watched;
  const auto wait = [&](std::span<pollfd> fds, double seconds) {
    timeout = seconds;
    watched.clear();
    for (pollfd& fd : fds) {
      watched.push_back(fd.fd);
      fd.revents = ready.contains(fd.fd) ? ready[fd.fd] : 0;
    }
  };
  loop.WaitForEvents(wait);
  EXPECT_EQ(timeout, 0.0) << "a prepared source must not wait behind a blocking wait";
  EXPECT_EQ(watched, (std::vector<int>{10, 11, 12, 13}));
  EXPECT_EQ(order, (std::vector<std::string>{"b prepared ready", "a ready", "d ready"}))
      << "c was removed by a before its turn, and the source a added was not in this wait";

  order.clear();
  ready = {{14, POLLIN}};
  loop.WaitForEvents(wait);
  EXPECT_EQ(watched, (std::vector<int>{10, 11, 13, 14}));
  EXPECT_EQ(order, (std::vector<std::string>{"b prepared", "added by a ready"})) << "only what is ready runs";
  EXPECT_NE(late, 0u);
}

TEST_F(EventLoopTest, ASourceTimeOutBoundsTheWaitAndRunsItWhenNothingElseDid) {
  std::vector<EventLoop::SourceEvents> runs;
  EventLoop::Source source;
  source.fd = 20;
  source.timeout = 5ms;
  source.onReady = [&](EventLoop::SourceEvents events) { runs.push_back(events); };
  const EventLoop::SourceID id = loop.AddSource(std::move(source));
  short revents = 0;
  const auto wait = [&](std::span<pollfd> fds, double seconds) {
    EXPECT_DOUBLE_EQ(seconds, 0.005);
    // The whole time-out passes in the wait.
    monotonicNow = monotonicNow.load() +
                   std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
    fds[0].revents = revents;
  };
  loop.WaitForEvents(wait);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].timedOut);
  EXPECT_EQ(runs[0].revents, 0);

  // Counted again from that run; a ready descriptor is not a time-out.
  revents = POLLIN;
  loop.WaitForEvents(wait);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[1].timedOut);
  EXPECT_EQ(runs[1].revents, POLLIN);

  loop.SetSourceTimeout(id, std::nullopt);
  loop.SetSourceEvents(id, 0);
  revents = 0;
  short asked = -1;
  loop.WaitForEvents([&](std::span<pollfd> fds, double seconds) {
    EXPECT_DOUBLE_EQ(seconds, 0.025);
    asked = fds[0].events;
  });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(runs.size(), 2u);
}

// Once closed, nothing waits for the loop and nothing runs on it any more.
TEST_F(EventLoopTest, CloseRefusesEveryHandOverAtOnceAndReleasesTheWaitingOnes) {
  internal::tasker::Tasker handOvers;
  loop.AddTasker(handOvers);
  bool sourceRan = false;
  EventLoop::Source source;
  source.fd = 30;
  source.prepare = [] { return true; };
  source.onReady = [&](EventLoop::SourceEvents) { sourceRan = true; };
  loop.AddSource(std::move(source));
  postFromEngineThread(loop, task(1), engineNow);

  // A thread blocked in a hand-over when the loop closes is let go, told its function did not run.
  std::atomic<bool> queued = false;
  std::atomic<int> waitingGot = -1;
  std::thread waiting([&] {
    waitingGot = handOvers.Run([] { ADD_FAILURE() << "ran after the close"; }, false, [&] { queued = true; });
  });
  while (!queued) std::this_thread::yield();
  loop.Close();
  waiting.join();
  EXPECT_EQ(waitingGot, 0);

  const int wakeUpsBefore = wakeUps;
  bool late = false;
  std::thread([&] {
    EXPECT_FALSE(handOvers.Do([&] { late = true; }));
    EXPECT_FALSE(handOvers.Post([&] { late = true; }));
    loop.PostTask(task(2), engineNow);
    loop.Wake();
  }).join();
  EXPECT_EQ(wakeUps, wakeUpsBefore) << "a closed loop was woken";
  bool waited = false;
  loop.WaitForEvents([&](std::span<pollfd>, double) { waited = true; });
  EXPECT_FALSE(waited);
  EXPECT_FALSE(sourceRan);
  EXPECT_FALSE(late);
  EXPECT_THAT(ran, testing::IsEmpty()) << "tasks queued before the close, or posted after it, ran";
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
    loop->WaitForEvents([&](std::span<pollfd>, double seconds) {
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
  // Whether the loop's next wait on its wake-up ends at once.
  const auto nextWaitEndsAtOnce = [] {
    pollfd wakeUp{internal::wakeup::Descriptor(), POLLIN, 0};
    EventLoop::PollWait(std::span(&wakeUp, 1), 0.05);
    return wakeUp.revents != 0;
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
    internal::wakeup::Clear();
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

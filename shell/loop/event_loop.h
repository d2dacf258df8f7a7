// The main-thread runner: engine tasks, the work other threads hand over, and
// the file descriptors the main thread waits on, all in one loop.
//
// The engine posts tasks from any of its threads with a target time on its own
// clock; the loop keeps them in a heap by the monotonic time they fall due.
// Other threads hand work over through taskers (internal/tasker.h) that the
// loop drains. Sources are file descriptors the loop's one wait watches: the
// wake-up that postEmptyEvent signals and GLFW's X connection come first (see
// watchWindowSystem), then the shell's own X connection; anything else that must
// be served on the main thread when its descriptor is ready (a D-Bus
// connection, another X connection) joins them as a source rather than waiting
// on a thread of its own. A GLib main context, whose descriptors change from
// pass to pass, joins the same wait through the wait function instead (the
// screen readers' bridge wraps it: see Application::startAccessibility).
//
// One pass of the loop (WaitForEvents), always in this order:
//
//   1. Engine tasks due at the start of the pass run, earliest first; tasks due
//      at the same time run in the order posted. A task posted meanwhile, even
//      one already due, waits for the next pass.
//   2. The hand-overs: tasker by tasker in the order the taskers were added
//      (the shell adds the window-position tasker, the messenger's, the texture
//      registry's and the settings plugin's, in that order), each tasker's work
//      in the order it was queued, including work queued while its drain runs.
//   3. The wait: until the next engine task or source time-out falls due, at
//      most platformMessageRefreshRate (25 ms); no wait at all when work is
//      left over (a wake-up on the main thread since the drain, a source that
//      prepared work, a task already due).
//   4. Ready sources run, each once: first those whose prepare found work
//      before the wait, then those the wait found ready or whose time-out ran
//      out. One wait cannot tell which of several descriptors became ready
//      first, so within each group sources run in the order they were added.
//
// The end: Close, once the main loop has ended, refuses all further work at
// once: PostTask drops the task, Wake does nothing, every tasker added is
// closed (its waiting callers are released and later ones refused, see
// internal/tasker.h), and the tasks still queued are dropped unrun.
//
// Thread rules: the constructor, WaitForEvents, the source calls, AddTasker
// and Close on the main thread only (debug builds check all but the
// constructor: a loop takes the thread that creates it as its own);
// RunOnCurrentThread, PostTask, Wake and postEmptyEvent on any thread. The
// queue's lock is held only around heap operations, never while a task, a
// source, a drain, the wake-up or the wait function runs, so any of them may
// post tasks, and a source's callback may add and remove sources (its own
// included). A callback must not throw: like a task, it runs straight on the
// main loop, which nothing above would catch.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "shell/embedder/engine_api.h"
#include "shell/internal/currentthread.h"
#include "shell/internal/priorityqueue.h"
#include "shell/plugin/errors.h"

namespace tarnwick {

namespace internal::tasker {
class Tasker;
}

// Wakes the main loop from any thread: a pending or the next wait for window
// events returns at once. It signals the main loop's own wake-up
// (internal/wakeup), or, where that could not be made, posts GLFW's empty
// event. It does so only between openEmptyEvents and closeEmptyEvents, and
// does nothing otherwise: GLFW must not be called while it is being taken
// down, and handler threads may wake the loop at any time. A GLFW error is
// reported with a stack trace and swallowed, so engine threads never see it.
void postEmptyEvent();

// Lets postEmptyEvent wake the main loop. Main thread, once GLFW has been initialised.
void openEmptyEvents();

// Makes postEmptyEvent do nothing from now on; returns once no thread is inside
// it any more. Main thread, once the main loop has ended (at the latest before
// GLFW is terminated).
void closeEmptyEvents();

class EventLoop {
 public:
  // What woke a source.
  struct SourceEvents {
    // The poll(2) events of its descriptor: POLLIN, POLLOUT, POLLERR, POLLHUP, POLLNVAL.
    short revents = 0;
    // Its prepare found work before the wait.
    bool prepared = false;
    // Its own time-out ran out with nothing else to report.
    bool timedOut = false;
  };

  // A file descriptor that joins the loop's wait.
  struct Source {
    int fd = -1;
    // The poll(2) events to wait for; 0 watches only for errors and hang-ups.
    short events = POLLIN;
    // Runs on the main thread after the wait that found the source ready.
    std::function<void(SourceEvents)> onReady;
    // Optional, runs before every wait: true when the source holds work its
    // descriptor does not show (events its library has read into a buffer of
    // its own already). The wait then does not block, and the source runs
    // after it. It must not add or remove sources.
    std::function<bool()> prepare;
    // Optional: onReady also runs, with timedOut, once this long has passed
    // without the source running, counted from when it was added or given its
    // time-out, and again from each run.
    std::optional<std::chrono::nanoseconds> timeout;
  };

  // The clocks the loop reads. The defaults are the engine's clock and the
  // steady clock; tests put fixed clocks in to measure the waits exactly.
  struct Clocks {
    std::function<uint64_t()> engineNow;
    std::function<std::chrono::steady_clock::time_point()> monotonicNow;
  };
  static Clocks SystemClocks();

  // The one wait of a pass: blocks until a descriptor of fds is ready or
  // timeoutSeconds has passed (0: looks without blocking), and fills in every
  // revents (0 for the descriptors it did not find ready).
  using WaitFunc = std::function<void(std::span<pollfd> fds, double timeoutSeconds)>;
  // The wait of ppoll(2); an interrupted wait counts as a time-out.
  static void PollWait(std::span<pollfd> fds, double timeoutSeconds);

  // Names a source for RemoveSource and the setters; never 0.
  using SourceID = uint64_t;

  // Main thread: the calling thread becomes the loop's main thread.
  EventLoop(std::function<void()> postEmptyEvent, std::function<Error(const FlutterTask&)> onExpiredTask,
            Clocks clocks = SystemClocks());
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // True on the thread that created the loop. Any thread.
  bool RunOnCurrentThread() const;

  // Queues an engine task due at targetTimeNanos on the engine clock (a time in
  // the past makes it due at once), then wakes the main loop. Dropped once the
  // loop is closed. Any thread.
  void PostTask(FlutterTask task, uint64_t targetTimeNanos);

  // Makes the main loop's next wait end at once, for work queued for the main
  // loop's next drain. Off the main thread this calls the loop's wake-up; on it,
  // where the loop is awake already, it only marks the next wait as one that
  // must not block, which spares the wake-up's system calls. Nothing once the
  // loop is closed. Any thread.
  void Wake();

  // Drains tasker in every pass, after the taskers added before it. The tasker
  // must outlive the loop or its Close. Main thread.
  void AddTasker(internal::tasker::Tasker& tasker);

  // Adds a source to the wait from the next pass on. Main thread.
  SourceID AddSource(Source source);
  // The source runs no more, from the current pass on (a source found ready in
  // this pass but not yet run is not run). An unknown id does nothing. Main thread.
  void RemoveSource(SourceID id);
  // Changes the events the source waits for. Main thread.
  void SetSourceEvents(SourceID id, short events);
  // Gives the source a new time-out (none: no time-out), counted from now. Main thread.
  void SetSourceTimeout(SourceID id, std::optional<std::chrono::nanoseconds> timeout);

  // One pass, in the order of the head of this file; wait is the wait of step 3.
  // A failing task is reported and dropped. Does nothing once closed. Main thread.
  void WaitForEvents(const WaitFunc& wait);

  // Refuses all further work, as the head of this file says. Main thread, once
  // the main loop has ended.
  void Close();

  // The longest single wait, so that work handed over without a wake-up still
  // runs within about this long.
  static constexpr std::chrono::nanoseconds platformMessageRefreshRate = std::chrono::milliseconds(25);

 private:
  struct sourceEntry;

  void runDueTasks(std::chrono::steady_clock::time_point now);
  // The wait of step 3, in nanoseconds, counted from afterWork.
  std::chrono::nanoseconds waitTime(std::chrono::steady_clock::time_point afterWork, bool prepared);
  void runReadySources(std::chrono::steady_clock::time_point now);
  sourceEntry* findSource(SourceID id);

  internal::priorityqueue::PriorityQueue priorityqueue_;
  std::function<void()> postEmptyEvent_;
  std::function<Error(const FlutterTask&)> onExpiredTask_;
  internal::currentthread::ThreadID mainThreadID_;
  Clocks clocks_;
  // Set by a wake-up on the main thread, taken by the next wait.
  std::atomic<bool> wakeRequested_ = false;
  std::atomic<bool> closed_ = false;
  std::vector<internal::tasker::Tasker*> taskers_;
  // In the order added; shared so that a callback that removes its own source
  // (or any other) leaves the one running intact. Main thread.
  std::vector<std::shared_ptr<sourceEntry>> sources_;
  SourceID lastSourceID_ = 0;
  // The wait's descriptors, one per source in sources_ order; rebuilt only
  // when sources change, so that an idle pass allocates nothing. Main thread.
  std::vector<pollfd> pollfds_;
  bool pollfdsStale_ = false;
  // Reused by every pass so that running due tasks and sources allocates nothing. Main thread.
  std::vector<internal::priorityqueue::Item> expiredTasks_;
  std::vector<std::shared_ptr<sourceEntry>> readySources_;
};

// Main thread. postEmptyEvent wakes the main loop (the shell passes its own);
// onExpiredTask runs one due task (the engine record's RunTask).
std::unique_ptr<EventLoop> newEventLoop(std::function<void()> postEmptyEvent,
                                        std::function<Error(const FlutterTask&)> onExpiredTask);

// Adds the main loop's first two sources to loop: the wake-up that
// postEmptyEvent signals, and GLFW's X connection, whose events GLFW then
// dispatches (running the window callbacks), followed by afterDispatch. Gives
// the wait to pass to WaitForEvents. Where the wake-up could not be made, a
// wake-up reaches GLFW's own wait only, so the wait given is GLFW's, with the
// other sources looked at after it. Main thread, between glfwInit and
// glfwTerminate; the sources are the loop's until it is destroyed.
EventLoop::WaitFunc watchWindowSystem(EventLoop& loop, std::function<void()> afterDispatch);

}  // namespace tarnwick

// The main-thread runner of engine tasks, interleaved with the window's events.
//
// The engine posts tasks from any of its threads with a target time on its own
// clock; the loop keeps them in a heap by the monotonic time they fall due and,
// once per pass of the main loop, runs the due ones on the main thread, then
// waits for window events no longer than until the next task and never longer
// than 25 ms.
//
// Thread rules: newEventLoop and WaitForEvents on the main thread only, and so
// are openEmptyEvents and closeEmptyEvents (debug builds check all but
// newEventLoop: a loop takes the thread that creates it as its own);
// RunOnCurrentThread, PostTask, Wake and postEmptyEvent on any thread. The queue's lock is held only around heap
// operations, never while a task, the wake-up or the wait function runs, so a
// task may post tasks.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "shell/embedder/engine_api.h"
#include "shell/internal/currentthread.h"
#include "shell/internal/priorityqueue.h"
#include "shell/plugin/errors.h"

namespace tarnwick {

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

// Waits for window events as the main loop does, at most timeoutSeconds: on the
// X connection and the main loop's wake-up, asking GLFW to dispatch only when X
// has events, or in GLFW's own wait where the wake-up could not be made. A zero
// time-out dispatches what is there without blocking. Main thread, between
// glfwInit and glfwTerminate. The descriptors of `also` join the wait (their
// revents are filled in; not where GLFW's own wait is used).
void waitForWindowEvents(double timeoutSeconds, std::span<pollfd> also = {});

class EventLoop {
 public:
  // The clocks the loop reads. The defaults are the engine's clock and the
  // steady clock; tests put fixed clocks in to measure the waits exactly.
  struct Clocks {
    std::function<uint64_t()> engineNow;
    std::function<std::chrono::steady_clock::time_point()> monotonicNow;
  };
  static Clocks SystemClocks();

  // Main thread: the calling thread becomes the loop's main thread.
  EventLoop(std::function<void()> postEmptyEvent, std::function<Error(const FlutterTask&)> onExpiredTask,
            Clocks clocks = SystemClocks());
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // True on the thread that created the loop. Any thread.
  bool RunOnCurrentThread() const;

  // Queues an engine task due at targetTimeNanos on the engine clock (a time in
  // the past makes it due at once), then wakes the main loop. Any thread.
  void PostTask(FlutterTask task, uint64_t targetTimeNanos);

  // Makes the main loop's next wait for window events end at once, for work
  // queued for the main loop's next drain. Off the main thread this calls the
  // loop's wake-up; on it, where the loop is awake already, it only marks the
  // next wait as one that must not block, which spares the wake-up's system calls.
  // Any thread.
  void Wake();

  // One pass: runs every task due now, in the order they fall due, then
  // afterTasks (if given), then calls rendererWaitEvents with the time in
  // seconds until the next task, at most 25 ms, or with 0 when the main thread
  // asked for a wake-up that afterTasks has not served (the wait function must
  // then poll rather than block). The main loop drains its queues in
  // afterTasks, so a reply that a task's handler queues reaches the engine in
  // the same pass, before the wait. A task posted while others run waits for
  // the next pass. A failing task is reported and dropped. Main thread.
  void WaitForEvents(const std::function<void(double timeoutSeconds)>& rendererWaitEvents,
                     const std::function<void()>& afterTasks = {});

  // The longest single wait, so that work handed over without a wake-up still
  // runs within about this long.
  static constexpr std::chrono::nanoseconds platformMessageRefreshRate = std::chrono::milliseconds(25);

 private:
  internal::priorityqueue::PriorityQueue priorityqueue_;
  std::function<void()> postEmptyEvent_;
  std::function<Error(const FlutterTask&)> onExpiredTask_;
  internal::currentthread::ThreadID mainThreadID_;
  Clocks clocks_;
  // Set by a wake-up on the main thread, taken by the next wait.
  std::atomic<bool> wakeRequested_ = false;
  // Reused by every pass so that running due tasks allocates nothing. Main thread.
  std::vector<internal::priorityqueue::Item> expiredTasks_;
};

// Main thread. postEmptyEvent wakes the main loop (the shell passes its own);
// onExpiredTask runs one due task (the engine record's RunTask).
std::unique_ptr<EventLoop> newEventLoop(std::function<void()> postEmptyEvent,
                                        std::function<Error(const FlutterTask&)> onExpiredTask);

}  // namespace tarnwick

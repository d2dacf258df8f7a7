// Threads for work that must not wait for other work: the method handlers that
// run on a thread of their own.
//
// The pool is never bounded: a function goes to an idle thread when there is
// one and to a newly started thread otherwise, so a handler that blocks for
// long never delays another (unless the process may start no more threads). A thread idle for longer than the pool's
// idle time ends, so a burst of calls leaves no threads behind.
//
// Thread rules: Run and Threads from any thread, also from a function the pool
// runs; Close from any thread but a pool thread. The threads are detached and
// share the pool's state, so destroying a pool never waits: its idle threads
// end at once, busy ones after their function.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "shell/plugin/errors.h"

namespace tarnwick::internal::threadpool {

class ThreadPool {
 public:
  explicit ThreadPool(std::chrono::milliseconds idleTime = std::chrono::seconds(10));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs f on a thread of the pool; `what` says what f does, for the line Close
  // writes about a function that would not end (text from outside may stand in
  // it). An exception that escapes f is reported with a stack trace and ends only
  // that call. When no thread can be started, f waits for the next pool thread
  // that finishes its function (one line says so). Fails when the pool is closed,
  // or when no thread can be started and the pool has none; f has then not run.
  [[nodiscard]] Error Run(std::move_only_function<void()> f, std::string what = "a function");

  // The threads alive now, busy or idle.
  size_t Threads() const;

  // For good: takes no more work, ends the idle threads at once and waits for
  // the busy ones, at most `patience`. A function still running then is named
  // in a line and left to end on its own.
  void Close(std::chrono::milliseconds patience);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The pool of the handlers that run on a thread of their own; it lives as long
// as the process, and is closed at the end of the run.
ThreadPool& Handlers();

}  // namespace tarnwick::internal::threadpool

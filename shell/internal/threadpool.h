// Threads for work that must not wait for other work: the method handlers that
// run on a thread of their own.
//
// The pool is never bounded: a function goes to an idle thread when there is
// one and to a newly started thread otherwise, so a handler that blocks for
// long never delays another. A thread idle for longer than the pool's idle time
// ends, so a burst of calls leaves no threads behind.
//
// Thread rules: Run and Threads from any thread, also from a function the pool
// runs. The threads are detached and share the pool's state, so destroying a
// pool never waits: its idle threads end at once, busy ones after their
// function, which may block on a main loop that has already ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "shell/plugin/errors.h"

namespace tarnwick::internal::threadpool {

class ThreadPool {
 public:
  explicit ThreadPool(std::chrono::milliseconds idleTime = std::chrono::seconds(10));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs f on a thread of the pool. An exception that escapes f is reported
  // with a stack trace and ends only that call. Fails only when no thread could
  // be started; f has then not run.
  [[nodiscard]] Error Run(std::move_only_function<void()> f);

  // The threads alive now, busy or idle.
  size_t Threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The pool of the handlers that run on a thread of their own; it lives as long
// as the process.
ThreadPool& Handlers();

}  // namespace tarnwick::internal::threadpool

// Hands work from other threads to the main thread.
//
// Thread rules: Do and Post from any thread but the main one (Post also from
// the main thread); Run from any thread; ExecuteTasks and Close only on the main
// thread, which the main loop drains once per pass. A tasker does not know the main loop:
// callers that need the work done at once hand Run the loop's wake-up, or wake
// the loop themselves after queuing.
//
// Once the main loop has ended it closes every tasker: from then on no caller
// waits. Do and Run give false without running their function, Post drops it,
// and callers still waiting at the close are released the same way. A caller
// turns that false into its own answer (the messenger's: the engine is not running).
#pragma once

#include <functional>
#include <memory>

namespace tarnwick::internal::tasker {

class Tasker {
 public:
  Tasker();
  ~Tasker();
  Tasker(const Tasker&) = delete;
  Tasker& operator=(const Tasker&) = delete;

  // Queues f and blocks until the main thread has run it. True when f ran;
  // false, with f not run, once the tasker is closed.
  bool Do(std::function<void()> f);
  // Runs f on the main thread and returns once it has run, giving whether it
  // ran. The caller says whether it is the main thread: there f runs at once,
  // since waiting would wait on itself. Elsewhere f is queued, then wake is
  // called, so the pass it wakes is sure to find f, and the caller blocks as Do
  // does, and gets false as Do does once the tasker is closed.
  bool Run(std::function<void()> f, bool onMainThread, const std::function<void()>& wake);
  // Queues f without waiting: the reply path, where nobody needs to block.
  // False when the tasker is closed and f was dropped: no loop is left to wake.
  bool Post(std::function<void()> f);
  // Runs the queued functions, in the order queued, until the queue is found empty.
  void ExecuteTasks();
  // For a main loop that has ended: releases every caller still waiting (its
  // Do gives false), drops what was posted, and refuses all later work. Main thread.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::internal::tasker

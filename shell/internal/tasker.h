// Hands work from other threads to the main thread.
//
// Thread rules: Do and Post from any thread but the main one (Post also from
// the main thread); ExecuteTasks only on the main thread, which the main loop
// does once per pass. A tasker does not wake the main loop by itself: callers
// that need the work done at once post an empty event first.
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

  // Queues f and blocks until the main thread has run it.
  void Do(std::function<void()> f);
  // Queues f without waiting: the reply path, where nobody needs to block.
  void Post(std::function<void()> f);
  // Runs the queued functions, in the order queued, until the queue is found empty.
  void ExecuteTasks();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::internal::tasker

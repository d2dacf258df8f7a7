#include "shell/internal/debounce.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/internal/currentthread.h"

namespace tarnwick::internal::debounce {
namespace {

using Clock = std::chrono::steady_clock;

// What the callers and the timer thread share. The thread holds its own
// reference, so the state outlives a thread that is let go while it runs a function.
struct State {
  std::mutex mu;  // guards everything below; never held while a function runs
  std::condition_variable armed;
  std::function<void()> pending;  // empty when no timer is armed
  Clock::time_point deadline;
  bool running = false;  // the timer thread is inside a function
  bool stopped = false;
};

void runTimer(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  while (!state->stopped) {
    if (!state->pending) {
      state->armed.wait(lock);
      continue;
    }
    // A re-arm moves the deadline later without waking this thread: it simply
    // finds the new deadline when the old one passes.
    if (Clock::now() < state->deadline) {
      state->armed.wait_until(lock, state->deadline);
      continue;
    }
    std::function<void()> f = std::move(state->pending);
    state->pending = nullptr;
    state->running = true;
    lock.unlock();
    f();
    lock.lock();
    state->running = false;
  }
}

// The one owner of the timer thread, shared by every copy of the function object.
class Debouncer {
 public:
  explicit Debouncer(std::chrono::nanoseconds after)
      : after_(after), state_(std::make_shared<State>()), timer_([state = state_] {
          currentthread::SetName("tarnwick-timer");
          runTimer(state);
        }) {}

  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  ~Debouncer() {
    bool running;
    {
      std::lock_guard guard(state_->mu);
      state_->stopped = true;
      state_->pending = nullptr;
      running = state_->running;
      state_->armed.notify_one();
    }
    // A function that is running may be blocked on the main loop (the window
    // move waits for its refresh to run there), or may itself be dropping the
    // last copy: joining could then never return.
    if (running) {
      timer_.detach();
    } else {
      timer_.join();
    }
  }

  void Call(std::function<void()> f) {
    std::lock_guard guard(state_->mu);
    bool wasIdle = !state_->pending;
    state_->pending = std::move(f);
    state_->deadline = Clock::now() + after_;
    if (wasIdle) state_->armed.notify_one();
  }

 private:
  const std::chrono::nanoseconds after_;
  std::shared_ptr<State> state_;
  std::thread timer_;
};

}  // namespace

std::function<void(std::function<void()>)> New(std::chrono::nanoseconds after) {
  auto debouncer = std::make_shared<Debouncer>(after);
  return [debouncer](std::function<void()> f) { debouncer->Call(std::move(f)); };
}

}  // namespace tarnwick::internal::debounce

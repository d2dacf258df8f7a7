#include "shell/internal/threadpool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/internal/log.h"

namespace tarnwick::internal::threadpool {

struct ThreadPool::State {
  explicit State(std::chrono::milliseconds idleTime) : idleTime(idleTime) {}

  const std::chrono::milliseconds idleTime;
  mutable std::mutex mutex;  // guards everything below, never held while a function runs
  std::condition_variable work;
  // Each queued function is spoken for by one idle thread: never more queued than idle.
  std::deque<std::move_only_function<void()>> queue;
  size_t idle = 0;
  size_t threads = 0;
  bool closing = false;
};

namespace {

void runGuarded(std::move_only_function<void()>& f) {
  auto recovered = [](std::string_view what) {
    log::Printf("recovered from panic on a pool thread: {}", what);
    log::StackTrace();
  };
  try {
    f();
  } catch (const std::exception& e) {
    recovered(e.what());
  } catch (...) {
    recovered("unknown exception");
  }
}

// A pool thread: runs its first function, then whatever is queued for it, until
// it has been idle for the pool's idle time or the pool is closing.
void serve(std::shared_ptr<ThreadPool::State> state, std::move_only_function<void()> f) {
  for (;;) {
    runGuarded(f);
    f = nullptr;  // its captures go now, not when the next function comes
    std::unique_lock lock(state->mutex);
    ++state->idle;
    const bool given =
        state->work.wait_for(lock, state->idleTime, [&] { return !state->queue.empty() || state->closing; });
    --state->idle;
    if (!given || state->queue.empty()) {
      --state->threads;
      return;
    }
    f = std::move(state->queue.front());
    state->queue.pop_front();
  }
}

}  // namespace

ThreadPool::ThreadPool(std::chrono::milliseconds idleTime) : state_(std::make_shared<State>(idleTime)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->work.notify_all();
}

Error ThreadPool::Run(std::move_only_function<void()> f) {
  {
    std::unique_lock lock(state_->mutex);
    if (state_->queue.size() < state_->idle) {
      state_->queue.push_back(std::move(f));
      // Woken after the unlock, the idle thread finds the mutex free instead of blocking on it at once.
      lock.unlock();
      state_->work.notify_one();
      return {};
    }
    ++state_->threads;
  }
  try {
    std::thread(serve, state_, std::move(f)).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(state_->mutex);
    --state_->threads;
    return Error(e.what());
  }
  return {};
}

size_t ThreadPool::Threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

ThreadPool& Handlers() {
  static ThreadPool pool;
  return pool;
}

}  // namespace tarnwick::internal::threadpool

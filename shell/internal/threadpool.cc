#include "shell/internal/threadpool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shell/internal/currentthread.h"
#include "shell/internal/log.h"

namespace tarnwick::internal::threadpool {
namespace {

struct work {
  std::move_only_function<void()> f;
  std::string what;
};

// What one pool thread is doing; the thread keeps its entry for its whole life.
struct runningEntry {
  std::string what;
  bool busy = true;
};

}  // namespace

struct ThreadPool::State {
  explicit State(std::chrono::milliseconds idleTime) : idleTime(idleTime) {}

  const std::chrono::milliseconds idleTime;
  mutable std::mutex mutex;  // guards everything below, never held while a function runs
  std::condition_variable work;
  std::condition_variable ended;  // a function or a thread has ended, for Close
  // Each queued function is spoken for by one idle thread, except while no
  // thread can be started: then functions wait here for the next thread that
  // finishes its own.
  std::deque<struct work> queue;
  std::list<runningEntry> running;
  size_t idle = 0;
  size_t threads = 0;
  bool closing = false;
  // A thread could not be started, and none has been since: said once per spell.
  bool starved = false;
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
void serve(std::shared_ptr<ThreadPool::State> state, std::shared_ptr<std::move_only_function<void()>> first,
           std::list<runningEntry>::iterator running) {
  currentthread::SetName("tarnwick-pool");
  std::move_only_function<void()> f = std::move(*first);
  first.reset();
  for (;;) {
    runGuarded(f);
    f = nullptr;  // its captures go now, not when the next function comes
    std::unique_lock lock(state->mutex);
    running->busy = false;
    state->ended.notify_all();
    ++state->idle;
    const bool given =
        state->work.wait_for(lock, state->idleTime, [&] { return !state->queue.empty() || state->closing; });
    --state->idle;
    if (!given || state->queue.empty()) {
      --state->threads;
      state->running.erase(running);
      state->ended.notify_all();
      return;
    }
    f = std::move(state->queue.front().f);
    *running = runningEntry{std::move(state->queue.front().what)};
    state->queue.pop_front();
  }
}

// When no thread can be started (a process limit, no memory for a stack), the
// function waits for the next thread that finishes its own, rather than the call
// failing; only with no thread at all would nothing ever take it.
Error queueWhenStarved(ThreadPool::State& state, std::move_only_function<void()> f,
                       std::list<runningEntry>::iterator running, const std::string& why) {
  bool firstOfSpell = false;
  {
    std::lock_guard lock(state.mutex);
    --state.threads;
    std::string what = std::move(running->what);
    state.running.erase(running);
    if (state.threads == 0) return Error(why);
    state.queue.push_back(work{std::move(f), std::move(what)});
    firstOfSpell = !std::exchange(state.starved, true);
  }
  if (firstOfSpell) {
    log::Printf("WARNING no thread could be started for a handler ({}): calls wait for the next free one", why);
  }
  return {};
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

Error ThreadPool::Run(std::move_only_function<void()> f, std::string what) {
  std::list<runningEntry>::iterator running;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->closing) return Error("the run has ended");
    if (state_->queue.size() < state_->idle) {
      state_->queue.push_back(work{std::move(f), std::move(what)});
      // Woken after the unlock, the idle thread finds the mutex free instead of blocking on it at once.
      lock.unlock();
      state_->work.notify_one();
      return {};
    }
    ++state_->threads;
    running = state_->running.insert(state_->running.end(), runningEntry{std::move(what)});
  }
  // Shared with the new thread: a std::thread that fails to start destroys what
  // it was given, and this function must then still be queued.
  auto first = std::make_shared<std::move_only_function<void()>>(std::move(f));
  try {
    std::thread(serve, state_, first, running).detach();
  } catch (const std::system_error& e) {
    return queueWhenStarved(*state_, std::move(*first), running, e.what());
  }
  std::lock_guard lock(state_->mutex);
  state_->starved = false;
  return {};
}

size_t ThreadPool::Threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void ThreadPool::Close(std::chrono::milliseconds patience) {
  std::vector<std::string> stillRunning;
  {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    state_->work.notify_all();
    const auto idle = [this] {
      return state_->queue.empty() && std::none_of(state_->running.begin(), state_->running.end(),
                                                   [](const runningEntry& entry) { return entry.busy; });
    };
    if (state_->ended.wait_for(lock, patience, idle)) return;
    for (const runningEntry& entry : state_->running) {
      if (entry.busy) stillRunning.push_back(entry.what);
    }
  }
  for (const std::string& what : stillRunning) {
    log::Printf("WARNING a pool thread still runs {} {} ms after the end of the run; it is left to end on its own",
                log::Foreign(what), patience.count());
  }
}

ThreadPool& Handlers() {
  static ThreadPool pool;
  return pool;
}

}  // namespace tarnwick::internal::threadpool

#include "shell/internal/tasker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "shell/internal/main_thread.h"

namespace tarnwick::internal::tasker {
namespace {

// The signal a blocked Do waits on. It lives on the stack of that Do, which
// cannot return before the signal is given, so the entry pointing at it never
// outlives it. Entries left queued when a tasker dies are dropped unsignalled:
// their threads stay blocked until the process ends.
struct DoneSignal {
  std::mutex mutex;
  std::condition_variable given;
  bool done = false;

  void Give() {
    // Notified under the lock: once `done` is seen the waiter may return and
    // destroy this signal, so nothing may touch it after the unlock.
    std::lock_guard guard(mutex);
    done = true;
    given.notify_one();
  }

  void Wait() {
    std::unique_lock lock(mutex);
    given.wait(lock, [this] { return done; });
  }
};

struct Entry {
  std::function<void()> f;
  DoneSignal* done = nullptr;  // null for Post: nobody waits
};

}  // namespace

struct Tasker::State {
  std::mutex mutex;  // guards queue and closed, held only to push or take one entry
  std::deque<Entry> queue;
  bool closed = false;
};

Tasker::Tasker() : state_(std::make_unique<State>()) {}
Tasker::~Tasker() = default;

void Tasker::Do(std::function<void()> f) {
  Run(std::move(f), false, [] {});
}

void Tasker::Run(std::function<void()> f, bool onMainThread, const std::function<void()>& wake) {
  if (onMainThread) {
    f();
    return;
  }
  DoneSignal done;
  std::unique_lock guard(state_->mutex);
  if (state_->closed) {
    // No loop will ever take f any more, so it runs here.
    guard.unlock();
    f();
    return;
  }
  state_->queue.push_back(Entry{std::move(f), &done});
  guard.unlock();
  wake();
  done.Wait();
}

bool Tasker::Post(std::function<void()> f) {
  std::lock_guard guard(state_->mutex);
  if (state_->closed) return false;
  state_->queue.push_back(Entry{std::move(f), nullptr});
  return true;
}

void Tasker::Close() {
  assertMainThread();
  {
    std::lock_guard guard(state_->mutex);
    state_->closed = true;
  }
  // Nothing joins the queue any more, so this drain leaves no caller blocked.
  ExecuteTasks();
}

void Tasker::ExecuteTasks() {
  assertMainThread();
  for (;;) {
    Entry entry;
    {
      std::lock_guard guard(state_->mutex);
      if (state_->queue.empty()) return;
      entry = std::move(state_->queue.front());
      state_->queue.pop_front();
    }
    // The waiting Do is released even when f throws, so an exception that
    // unwinds the main loop never leaves its caller blocked for good.
    struct Release {
      DoneSignal* done;
      ~Release() {
        if (done != nullptr) done->Give();
      }
    } release{entry.done};
    entry.f();
  }
}

}  // namespace tarnwick::internal::tasker

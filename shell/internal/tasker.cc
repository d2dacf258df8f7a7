#include "shell/internal/tasker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "shell/internal/main_thread.h"

namespace tarnwick::internal::tasker {
namespace {

// The signal a blocked Do waits on, with whether its function ran. It lives on
// the stack of that Do, which cannot return before the signal is given, so the
// entry pointing at it never outlives it.
struct DoneSignal {
  std::mutex mutex;
  std::condition_variable given;
  bool done = false;
  bool ran = false;

  void Give(bool hasRun) {
    // Notified under the lock: once `done` is seen the waiter may return and
    // destroy this signal, so nothing may touch it after the unlock.
    std::lock_guard guard(mutex);
    done = true;
    ran = hasRun;
    given.notify_one();
  }

  bool Wait() {
    std::unique_lock lock(mutex);
    given.wait(lock, [this] { return done; });
    return ran;
  }
};

struct Entry {
  std::function<void()> f;
  DoneSignal* done = nullptr;  // null for Post: nobody waits
};

}  // namespace

struct Tasker::State {
  std::mutex mutex;  // guards queue and closed, held only to push or take entries
  std::deque<Entry> queue;
  bool closed = false;
};

Tasker::Tasker() : state_(std::make_unique<State>()) {}

Tasker::~Tasker() {
  // A tasker that was never closed may still hold callers; they are let go
  // rather than left waiting on memory that is about to go.
  std::deque<Entry> left;
  {
    std::lock_guard guard(state_->mutex);
    left.swap(state_->queue);
  }
  for (Entry& entry : left) {
    if (entry.done != nullptr) entry.done->Give(false);
  }
}

bool Tasker::Do(std::function<void()> f) {
  return Run(std::move(f), false, [] {});
}

bool Tasker::Run(std::function<void()> f, bool onMainThread, const std::function<void()>& wake) {
  if (onMainThread) {
    f();
    return true;
  }
  DoneSignal done;
  {
    std::lock_guard guard(state_->mutex);
    if (state_->closed) return false;
    state_->queue.push_back(Entry{std::move(f), &done});
  }
  wake();
  return done.Wait();
}

bool Tasker::Post(std::function<void()> f) {
  std::lock_guard guard(state_->mutex);
  if (state_->closed) return false;
  state_->queue.push_back(Entry{std::move(f), nullptr});
  return true;
}

void Tasker::Close() {
  assertMainThread();
  std::deque<Entry> left;
  {
    std::lock_guard guard(state_->mutex);
    state_->closed = true;
    left.swap(state_->queue);
  }
  // Nothing joins the queue any more, so after this no caller is blocked here.
  for (Entry& entry : left) {
    if (entry.done != nullptr) entry.done->Give(false);
  }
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
      bool ran = false;
      ~Release() {
        if (done != nullptr) done->Give(ran);
      }
    } release{entry.done};
    entry.f();
    release.ran = true;
  }
}

}  // namespace tarnwick::internal::tasker

#include "shell/event_loop.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/wakeup.h"
#include "shell/internal/x11.h"

namespace tarnwick {

using internal::priorityqueue::Item;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

namespace {

// Held by every post for its whole length and by the change of state, so that
// no post is inside GLFW while the main thread terminates it.
std::mutex emptyEventsLock;
bool emptyEventsOpen = false;

}  // namespace

void openEmptyEvents() {
  internal::assertMainThread();
  std::lock_guard guard(emptyEventsLock);
  emptyEventsOpen = true;
}

void closeEmptyEvents() {
  internal::assertMainThread();
  std::lock_guard guard(emptyEventsLock);
  emptyEventsOpen = false;
}

void waitForWindowEvents(double timeoutSeconds) {
  if (timeoutSeconds > 0 && !internal::wakeup::Available()) {
    internal::glfw::Call(glfwWaitEventsTimeout, timeoutSeconds);
    return;
  }
  // With no time left, or once the loop's own wait has seen X events, GLFW only takes what is there.
  if (timeoutSeconds <= 0 || internal::x11::WaitForEvents(timeoutSeconds)) internal::glfw::Call(glfwPollEvents);
}

void postEmptyEvent() {
  std::lock_guard guard(emptyEventsLock);
  if (!emptyEventsOpen) return;
  if (internal::wakeup::Available()) {
    internal::wakeup::Signal();
    return;
  }
  try {
    internal::glfw::Call(glfwPostEmptyEvent);
  } catch (const internal::glfw::GlfwError& error) {
    internal::log::Printf("recovered from panic 'glfw.PostEmptyEvent()': {}", error.what());
    internal::log::StackTrace();
  }
}

namespace {

// now + delay without signed overflow: an engine target absurdly far ahead
// lands at the end of time rather than wrapping into the past.
steady_clock::time_point addSaturating(steady_clock::time_point now, nanoseconds delay) {
  using rep = nanoseconds::rep;
  rep since = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  rep d = delay.count();
  if (d > 0 && since > std::numeric_limits<rep>::max() - d) return steady_clock::time_point::max();
  if (d < 0 && since < std::numeric_limits<rep>::min() - d) return steady_clock::time_point::min();
  return now + delay;
}

}  // namespace

EventLoop::Clocks EventLoop::SystemClocks() {
  return Clocks{[] { return FlutterEngineGetCurrentTime(); }, [] { return steady_clock::now(); }};
}

EventLoop::EventLoop(std::function<void()> postEmptyEvent, std::function<Error(const FlutterTask&)> onExpiredTask,
                     Clocks clocks)
    : postEmptyEvent_(std::move(postEmptyEvent)),
      onExpiredTask_(std::move(onExpiredTask)),
      mainThreadID_(internal::currentthread::ID()),
      clocks_(std::move(clocks)) {}

bool EventLoop::RunOnCurrentThread() const {
  return internal::currentthread::Equal(internal::currentthread::ID(), mainThreadID_);
}

void EventLoop::PostTask(FlutterTask task, uint64_t targetTimeNanos) {
  // The engine clock is read before the lock so that a slow clock never holds it.
  uint64_t engineNow = clocks_.engineNow();
  {
    std::lock_guard guard(priorityqueue_.Mutex);
    // Unsigned difference taken as signed: a target already past gives a negative delay.
    auto engineDuration = nanoseconds(static_cast<int64_t>(targetTimeNanos - engineNow));
    priorityqueue_.HeapPush(Item{task, addSaturating(clocks_.monotonicNow(), engineDuration)});
  }
  Wake();
}

void EventLoop::Wake() {
  if (RunOnCurrentThread()) {
    wakeRequested_.store(true, std::memory_order_relaxed);
  } else {
    postEmptyEvent_();
  }
}

void EventLoop::WaitForEvents(const std::function<void(double timeoutSeconds)>& rendererWaitEvents,
                              const std::function<void()>& afterTasks) {
  internal::assertMainThread();

  const steady_clock::time_point now = clocks_.monotonicNow();
  std::vector<Item> expired = std::move(expiredTasks_);
  expired.clear();
  bool pending = false;
  Item top;
  {
    // Due tasks are all taken out before any runs, so that tasks they post wait
    // for the next pass and the lock is free while they run.
    std::lock_guard guard(priorityqueue_.Mutex);
    while (priorityqueue_.Len() > 0) {
      top = priorityqueue_.HeapPop();
      if (top.FireTime > now) {
        priorityqueue_.HeapPush(top);
        pending = true;
        break;
      }
      expired.push_back(top);
    }
  }

  for (const Item& item : expired) {
    if (Error error = onExpiredTask_(item.Value)) {
      internal::log::Printf("couldn't process task {{{:#x} {}}}: {}", reinterpret_cast<uintptr_t>(item.Value.runner),
                            item.Value.task, error.Text());
    }
  }
  expiredTasks_ = std::move(expired);

  if (afterTasks) {
    // The wake-ups asked for so far are for work that afterTasks runs now.
    wakeRequested_.store(false, std::memory_order_relaxed);
    afterTasks();
  }

  // Read after the tasks have run, so that the work they queue for the end of
  // this pass is not left waiting behind a blocking wait.
  nanoseconds wait = platformMessageRefreshRate;
  if (wakeRequested_.exchange(false, std::memory_order_relaxed)) {
    wait = nanoseconds::zero();
  } else if (pending) {
    // Counted from after the tasks and the drain: the time they took is already
    // spent, and a wait counted from before them would let the next task run late.
    const steady_clock::time_point afterWork = clocks_.monotonicNow();
    wait = top.FireTime > afterWork ? std::min(wait, std::chrono::duration_cast<nanoseconds>(top.FireTime - afterWork))
                                    : nanoseconds::zero();
  }
  rendererWaitEvents(std::chrono::duration<double>(wait).count());
}

std::unique_ptr<EventLoop> newEventLoop(std::function<void()> postEmptyEvent,
                                        std::function<Error(const FlutterTask&)> onExpiredTask) {
  return std::make_unique<EventLoop>(std::move(postEmptyEvent), std::move(onExpiredTask));
}

}  // namespace tarnwick

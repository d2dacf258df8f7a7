#include "shell/loop/event_loop.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/tasker.h"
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

struct EventLoop::sourceEntry {
  sourceEntry(SourceID sourceID, Source from) : id(sourceID), source(std::move(from)) {}

  SourceID id;
  Source source;
  // When the time-out runs out; max when the source has none.
  steady_clock::time_point deadline = steady_clock::time_point::max();
  bool removed = false;
  // Set by the pass that found the source ready, for the run that follows.
  SourceEvents found;

  void restartTimeout(steady_clock::time_point now) {
    deadline = source.timeout ? addSaturating(now, *source.timeout) : steady_clock::time_point::max();
  }
};

EventLoop::Clocks EventLoop::SystemClocks() {
  return Clocks{[] { return FlutterEngineGetCurrentTime(); }, [] { return steady_clock::now(); }};
}

void EventLoop::PollWait(std::span<pollfd> fds, double timeoutSeconds) {
  timespec timeout{0, 0};
  if (timeoutSeconds > 0) {
    const double whole = std::floor(timeoutSeconds);
    const long nanos = std::lround((timeoutSeconds - whole) * 1e9);
    timeout = nanos >= 1'000'000'000L ? timespec{static_cast<time_t>(whole) + 1, 0}
                                      : timespec{static_cast<time_t>(whole), nanos};
  }
  // A signal handler that interrupted the wait: nothing is ready, the next pass waits again.
  if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0) {
    for (pollfd& fd : fds) fd.revents = 0;
  }
}

EventLoop::EventLoop(std::function<void()> postEmptyEvent, std::function<Error(const FlutterTask&)> onExpiredTask,
                     Clocks clocks)
    : postEmptyEvent_(std::move(postEmptyEvent)),
      onExpiredTask_(std::move(onExpiredTask)),
      mainThreadID_(internal::currentthread::ID()),
      clocks_(std::move(clocks)) {}

EventLoop::~EventLoop() = default;

bool EventLoop::RunOnCurrentThread() const {
  return internal::currentthread::Equal(internal::currentthread::ID(), mainThreadID_);
}

void EventLoop::PostTask(FlutterTask task, uint64_t targetTimeNanos) {
  // The engine clock is read before the lock so that a slow clock never holds it.
  uint64_t engineNow = clocks_.engineNow();
  {
    std::lock_guard guard(priorityqueue_.Mutex);
    // Checked under the lock that Close clears the queue under, so no task slips in after it.
    if (closed_.load(std::memory_order_relaxed)) return;
    // Unsigned difference taken as signed: a target already past gives a negative delay.
    auto engineDuration = nanoseconds(static_cast<int64_t>(targetTimeNanos - engineNow));
    priorityqueue_.HeapPush(Item{task, addSaturating(clocks_.monotonicNow(), engineDuration)});
  }
  Wake();
}

void EventLoop::Wake() {
  if (closed_.load(std::memory_order_relaxed)) return;
  if (RunOnCurrentThread()) {
    wakeRequested_.store(true, std::memory_order_relaxed);
  } else {
    postEmptyEvent_();
  }
}

void EventLoop::AddTasker(internal::tasker::Tasker& tasker) {
  internal::assertMainThread();
  taskers_.push_back(&tasker);
}

EventLoop::SourceID EventLoop::AddSource(Source source) {
  internal::assertMainThread();
  auto entry = std::make_shared<sourceEntry>(++lastSourceID_, std::move(source));
  entry->restartTimeout(clocks_.monotonicNow());
  sources_.push_back(std::move(entry));
  pollfdsStale_ = true;
  return lastSourceID_;
}

void EventLoop::RemoveSource(SourceID id) {
  internal::assertMainThread();
  auto found = std::find_if(sources_.begin(), sources_.end(), [id](const auto& entry) { return entry->id == id; });
  if (found == sources_.end()) return;
  (*found)->removed = true;
  sources_.erase(found);
  pollfdsStale_ = true;
}

EventLoop::sourceEntry* EventLoop::findSource(SourceID id) {
  for (const auto& entry : sources_) {
    if (entry->id == id) return entry.get();
  }
  return nullptr;
}

void EventLoop::SetSourceEvents(SourceID id, short events) {
  internal::assertMainThread();
  if (sourceEntry* entry = findSource(id)) {
    entry->source.events = events;
    pollfdsStale_ = true;
  }
}

void EventLoop::SetSourceTimeout(SourceID id, std::optional<nanoseconds> timeout) {
  internal::assertMainThread();
  if (sourceEntry* entry = findSource(id)) {
    entry->source.timeout = timeout;
    entry->restartTimeout(clocks_.monotonicNow());
  }
}

void EventLoop::runDueTasks(steady_clock::time_point now) {
  std::vector<Item> expired = std::move(expiredTasks_);
  expired.clear();
  {
    // Due tasks are all taken out before any runs, so that tasks they post wait
    // for the next pass and the lock is free while they run.
    std::lock_guard guard(priorityqueue_.Mutex);
    while (priorityqueue_.Len() > 0 && priorityqueue_.At(0).FireTime <= now) {
      expired.push_back(priorityqueue_.HeapPop());
    }
  }
  for (const Item& item : expired) {
    if (Error error = onExpiredTask_(item.Value)) {
      internal::log::Printf("couldn't process task {{{:#x} {}}}: {}", reinterpret_cast<uintptr_t>(item.Value.runner),
                            item.Value.task, error.Text());
    }
  }
  expiredTasks_ = std::move(expired);
}

nanoseconds EventLoop::waitTime(steady_clock::time_point afterWork, bool prepared) {
  if (prepared || wakeRequested_.exchange(false, std::memory_order_relaxed)) return nanoseconds::zero();
  steady_clock::time_point until = afterWork + platformMessageRefreshRate;
  {
    std::lock_guard guard(priorityqueue_.Mutex);
    if (priorityqueue_.Len() > 0) until = std::min(until, priorityqueue_.At(0).FireTime);
  }
  for (const auto& entry : sources_) until = std::min(until, entry->deadline);
  // Counted from after the tasks and the drain: the time they took is already
  // spent, and a wait counted from before them would let the next task run late.
  return until > afterWork ? std::chrono::duration_cast<nanoseconds>(until - afterWork) : nanoseconds::zero();
}

void EventLoop::runReadySources(steady_clock::time_point now) {
  // Taken before any callback runs: a callback may add or remove sources, which
  // moves the descriptors' places in the wait.
  std::vector<std::shared_ptr<sourceEntry>> ready = std::move(readySources_);
  ready.clear();
  for (size_t i = 0; i < sources_.size(); ++i) {
    sourceEntry& entry = *sources_[i];
    entry.found.revents = i < pollfds_.size() ? pollfds_[i].revents : short{0};
    entry.found.timedOut = entry.found.revents == 0 && !entry.found.prepared && entry.deadline <= now;
    if (entry.found.prepared) ready.push_back(sources_[i]);
  }
  for (const auto& entry : sources_) {
    if (!entry->found.prepared && (entry->found.revents != 0 || entry->found.timedOut)) ready.push_back(entry);
  }
  for (const auto& entry : ready) {
    if (entry->removed) continue;
    const SourceEvents events = entry->found;
    entry->found = {};
    entry->restartTimeout(now);
    entry->source.onReady(events);
  }
  ready.clear();
  readySources_ = std::move(ready);
}

void EventLoop::WaitForEvents(const WaitFunc& wait) {
  internal::assertMainThread();
  if (closed_.load(std::memory_order_relaxed)) return;

  runDueTasks(clocks_.monotonicNow());

  // The wake-ups asked for so far are for work that the drain runs now.
  wakeRequested_.store(false, std::memory_order_relaxed);
  for (internal::tasker::Tasker* tasker : taskers_) tasker->ExecuteTasks();

  if (pollfdsStale_) {
    pollfds_.clear();
    for (const auto& entry : sources_) pollfds_.push_back(pollfd{entry->source.fd, entry->source.events, 0});
    pollfdsStale_ = false;
  }
  bool prepared = false;
  for (size_t i = 0; i < sources_.size(); ++i) {
    sourceEntry& entry = *sources_[i];
    entry.found = {};
    entry.found.prepared = entry.source.prepare && entry.source.prepare();
    prepared = prepared || entry.found.prepared;
    pollfds_[i].revents = 0;
  }
  // Read after the tasks and the drain, so that the work they queue for the
  // next pass is not left waiting behind a blocking wait.
  const nanoseconds timeout = waitTime(clocks_.monotonicNow(), prepared);
  wait(pollfds_, std::chrono::duration<double>(timeout).count());

  runReadySources(clocks_.monotonicNow());
}

void EventLoop::Close() {
  internal::assertMainThread();
  {
    std::lock_guard guard(priorityqueue_.Mutex);
    closed_.store(true, std::memory_order_relaxed);
    while (priorityqueue_.Len() > 0) priorityqueue_.HeapPop();
  }
  for (internal::tasker::Tasker* tasker : taskers_) tasker->Close();
}

std::unique_ptr<EventLoop> newEventLoop(std::function<void()> postEmptyEvent,
                                        std::function<Error(const FlutterTask&)> onExpiredTask) {
  return std::make_unique<EventLoop>(std::move(postEmptyEvent), std::move(onExpiredTask));
}

EventLoop::WaitFunc watchWindowSystem(EventLoop& loop, std::function<void()> afterDispatch) {
  internal::assertMainThread();
  if (!internal::wakeup::Available()) {
    // GLFW's wait dispatches the window's events itself; the other sources are
    // looked at after it, within the wait's bound of 25 ms.
    return [afterDispatch = std::move(afterDispatch)](std::span<pollfd> fds, double timeoutSeconds) {
      if (timeoutSeconds > 0) {
        internal::glfw::Call(glfwWaitEventsTimeout, timeoutSeconds);
      } else {
        internal::glfw::Call(glfwPollEvents);
      }
      if (afterDispatch) afterDispatch();
      EventLoop::PollWait(fds, 0);
    };
  }
  EventLoop::Source wakeUp;
  wakeUp.fd = internal::wakeup::Descriptor();
  wakeUp.onReady = [](EventLoop::SourceEvents) { internal::wakeup::Clear(); };
  loop.AddSource(std::move(wakeUp));
  if (const int connection = internal::x11::ConnectionDescriptor(); connection >= 0) {
    EventLoop::Source windowEvents;
    windowEvents.fd = connection;
    windowEvents.onReady = [afterDispatch = std::move(afterDispatch)](EventLoop::SourceEvents) {
      internal::glfw::Call(glfwPollEvents);
      if (afterDispatch) afterDispatch();
    };
    windowEvents.prepare = internal::x11::EventsQueued;
    loop.AddSource(std::move(windowEvents));
  }
  return EventLoop::PollWait;
}

}  // namespace tarnwick

/*
 * Keeps the main thread's ID in one atomic: recordMainThread overwrites it outright, while
 * onMainThread claims it only when still 0 and otherwise compares against it.
 */
#include "shell/internal/main_thread.h"

#include <atomic>
#include <cassert>

#include "shell/internal/currentthread.h"

namespace tarnwick::internal {

namespace {

// 0 while no thread is recorded: pthread_self never returns 0 on Linux.
std::atomic<currentthread::ThreadID> mainThread{0};

}  // namespace

void recordMainThread() {
  mainThread.store(currentthread::ID(), std::memory_order_relaxed);
}

bool onMainThread() {
  const currentthread::ThreadID self = currentthread::ID();
  currentthread::ThreadID recorded = 0;
  // A failed exchange writes the stored ID into recorded, so the comparison below needs no second
  // load.
  if (mainThread.compare_exchange_strong(recorded, self, std::memory_order_relaxed)) return true;
  return currentthread::Equal(recorded, self);
}

#ifndef NDEBUG
void assertMainThread() {
  assert(onMainThread() && "this runs on the main thread only");
}
#endif

}  // namespace tarnwick::internal

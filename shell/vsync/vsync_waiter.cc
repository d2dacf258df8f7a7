#include "shell/vsync/vsync_waiter.h"

#include <utility>

namespace tarnwick::vsync {

VsyncWaiter::VsyncWaiter(Hooks hooks, Pacing pacing, uint64_t periodNanos)
    : hooks_(std::move(hooks)), pacing_(pacing), period_(periodNanos) {}

void VsyncWaiter::RequestVsync(intptr_t baton) {
  {
    std::lock_guard guard(handOverLock_);
    handedOver_.push_back(baton);
    newBatons_.store(true, std::memory_order_release);
  }
  hooks_.wake();
}

void VsyncWaiter::SetPeriod(uint64_t periodNanos) {
  if (periodNanos > 0) period_ = periodNanos;
}

void VsyncWaiter::UseTimer() {
  pacing_ = Pacing::Timer;
  vblankAsked_ = false;
  silent_ = false;
}

void VsyncWaiter::takeHandedOver() {
  if (!newBatons_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard guard(handOverLock_);
    taking_.swap(handedOver_);
    newBatons_.store(false, std::memory_order_relaxed);
  }
  waiting_.insert(waiting_.end(), taking_.begin(), taking_.end());
  taking_.clear();
}

uint64_t VsyncWaiter::timerTick(uint64_t now) const {
  if (lastStart_ == 0) return now;
  const uint64_t next = lastStart_ + period_;
  if (next >= now) return next;
  return lastStart_ + (now - lastStart_) / period_ * period_;
}

void VsyncWaiter::answerWaiting(uint64_t startNanos) {
  lastStart_ = startNanos;
  const uint64_t target = startNanos + period_;
  // A baton the engine asks for during an answer is handed over, not added here: it waits for the next frame.
  for (intptr_t baton : waiting_) hooks_.answer(baton, startNanos, target);
  waiting_.clear();
}

void VsyncWaiter::OnVblank(uint64_t ustMicros, uint64_t msc) {
  vblankAsked_ = false;
  silent_ = false;
  // A baton handed over before this event was read belongs to this vblank, even
  // when the main thread reads the event late.
  takeHandedOver();
  const uint64_t start = ustMicros * 1000;
  // A frame never starts before one already answered (the timer may have gone ahead of a late event).
  if (waiting_.empty() || start <= lastStart_) return;
  answerWaiting(start);
  if (pacing_ == Pacing::Vblank) {
    // An engine that drew a frame mostly wants the next one: asking now, before
    // its baton comes, lets a busy main thread still catch the next vblank. A
    // vblank that finds no baton ends the asking. Read within half a frame of
    // it, the next one lies surely ahead and is asked for by number, which the
    // display cannot take for one after it.
    const uint64_t now = hooks_.now();
    hooks_.askForVblank(now < start + period_ / 2 ? msc : 0);
    vblankAsked_ = true;
    askedAt_ = now;
  }
}

void VsyncWaiter::Service() {
  takeHandedOver();
  if (waiting_.empty()) return;
  const uint64_t now = hooks_.now();
  if (pacing_ == Pacing::Vblank) {
    if (!vblankAsked_) {
      hooks_.askForVblank(0);
      vblankAsked_ = true;
      askedAt_ = now;
      // A vblank the display owes is not given up while waiting for it: its event ends the silence.
    } else if (!silent_ && now >= askedAt_ + 2 * period_) {
      silent_ = true;
    }
    if (!silent_) return;
  }
  const uint64_t tick = timerTick(now);
  if (now >= tick) answerWaiting(tick);
}

std::optional<uint64_t> VsyncWaiter::Deadline() const {
  if (waiting_.empty()) return std::nullopt;
  if (pacing_ == Pacing::Vblank && !silent_) return askedAt_ + 2 * period_;
  return timerTick(hooks_.now());
}

void VsyncWaiter::AnswerAll() {
  takeHandedOver();
  if (waiting_.empty()) return;
  const uint64_t now = hooks_.now();
  answerWaiting(now > lastStart_ ? now : lastStart_ + 1);
}

}  // namespace tarnwick::vsync

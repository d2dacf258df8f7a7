#include "shell/vsync/vsync_waiter.h"

#include <algorithm>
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
  asksOutstanding_ = 0;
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
  if (asksOutstanding_ > 0) --asksOutstanding_;
  silent_ = false;
  const uint64_t now = hooks_.now();
  askedAt_ = now;
  // A baton handed over before this event was read belongs to this vblank, even
  // when the main thread reads the event late.
  takeHandedOver();
  const uint64_t start = ustMicros * 1000;
  // A frame never starts before one already answered, nor close behind one the
  // timer answered ahead of this late event: that vblank's frame is given already.
  if (waiting_.empty() || start < lastStart_ + period_ / 2) return;
  answerWaiting(start);
  if (pacing_ != Pacing::Vblank) return;
  // An engine that drew a frame mostly wants the next one. The next two vblanks
  // are asked for now, by number, before its baton comes: then a main thread
  // busy drawing for up to a frame still catches the next one. Only numbers
  // surely still ahead are asked for (a number already passed would complete
  // at once, off any vblank): those after the vblanks that may have passed
  // since this one, with a quarter frame to spare for the display's jitter.
  // A vblank that finds no baton ends the asking.
  const uint64_t late = now > start ? now - start : 0;
  const uint64_t passed = (late + period_ / 4) / period_;
  // Numbers asked for beyond this vblank's next two belong to another count (the window changed monitors).
  const uint64_t asked = askedThrough_ <= msc + 2 ? askedThrough_ : 0;
  const uint64_t first = std::max(asked, msc + passed) + 1;
  const uint64_t last = std::max(first, msc + 2);
  for (uint64_t target = first; target <= last; ++target) {
    hooks_.askForVblank(target);
    ++asksOutstanding_;
  }
  askedThrough_ = last;
}

void VsyncWaiter::Service() {
  takeHandedOver();
  if (waiting_.empty()) return;
  const uint64_t now = hooks_.now();
  if (pacing_ == Pacing::Vblank) {
    if (asksOutstanding_ == 0) {
      hooks_.askForVblank(0);
      ++asksOutstanding_;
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

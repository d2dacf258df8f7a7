// Answers the engine's requests for a frame (batons) at the display's vblanks,
// or, where those do not come, on a timer at the display's rate.
//
// The engine asks on one of its threads; every answer goes out on the main
// thread, once per baton: the frame starts at the vblank the display reported
// (or at the timer's tick) and should be shown one frame period later. With
// vblank pacing the waiter asks the display for the next vblank only while a
// baton waits, and two ahead after each answered frame (an animating engine
// asks again at once, and the request is then in before the next vblank even
// when the main thread is busy drawing), so an idle app costs at most two
// wake-ups after its last frame. A vblank that does
// not come within two periods (a minimised window on some drivers) hands the
// batons to the timer until the display reports again, so no baton is held
// for long. The timer's ticks keep the phase of the last frame answered.
//
// Thread rules: RequestVsync and HasNewBatons on any thread; everything else on
// the main thread. The hand-over of batons is the only state behind a lock,
// held only to move them; the hooks never run under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::vsync {

enum class Pacing {
  Vblank,  // the display's vblank events, with the timer as the fall-back
  Timer,   // a timer at the display's rate only
};

class VsyncWaiter {
 public:
  struct Hooks {
    // Answers one baton: frame start and target on the engine clock. Main thread.
    std::function<void(intptr_t baton, uint64_t startNanos, uint64_t targetNanos)> answer;
    // Asks the display for one event at vblank number targetMsc, or with 0 at
    // whichever comes next. Main thread.
    std::function<void(uint64_t targetMsc)> askForVblank;
    // Makes the main loop run Service soon. Any thread.
    std::function<void()> wake;
    // The engine clock, in nanoseconds. Main thread.
    std::function<uint64_t()> now;
  };

  VsyncWaiter(Hooks hooks, Pacing pacing, uint64_t periodNanos);
  VsyncWaiter(const VsyncWaiter&) = delete;
  VsyncWaiter& operator=(const VsyncWaiter&) = delete;

  // The engine wants a frame. Any thread.
  void RequestVsync(intptr_t baton);
  // Batons handed over that Service has not taken yet. Any thread.
  bool HasNewBatons() const { return newBatons_.load(std::memory_order_acquire); }

  // The length of a frame on the monitor the window is on now. Main thread.
  void SetPeriod(uint64_t periodNanos);
  uint64_t Period() const { return period_; }
  // The display's vblanks are gone for good (no Present, a broken connection):
  // the timer answers from now on. Main thread.
  void UseTimer();
  Pacing CurrentPacing() const { return pacing_; }

  // The display reports vblank number msc at ust, microseconds on the
  // monotonic clock. Main thread.
  void OnVblank(uint64_t ustMicros, uint64_t msc);
  // Takes the batons handed over, answers those the timer owes, and asks for a
  // vblank for the others. Main thread.
  void Service();
  // When Service must run again though no event comes (engine clock); none
  // while no baton waits. Main thread.
  std::optional<uint64_t> Deadline() const;

  // Answers every baton there is, now: the engine is about to stop. Main thread.
  void AnswerAll();

 private:
  // The tick of the timer for a baton waiting at now: the frame after the last
  // one answered, or the latest tick already past when that lies further back.
  uint64_t timerTick(uint64_t now) const;
  void answerWaiting(uint64_t startNanos);
  void takeHandedOver();

  Hooks hooks_;
  mutable std::mutex handOverLock_;
  std::vector<intptr_t> handedOver_;  // guarded by handOverLock_
  std::atomic<bool> newBatons_ = false;

  // Main thread.
  Pacing pacing_;
  uint64_t period_;
  std::vector<intptr_t> waiting_;
  std::vector<intptr_t> taking_;  // reused by every take, so a frame allocates nothing
  int asksOutstanding_ = 0;       // vblanks asked for and not reported yet
  uint64_t askedThrough_ = 0;     // the highest vblank number asked for
  uint64_t askedAt_ = 0;          // the last ask, or the last vblank reported
  uint64_t lastStart_ = 0;        // start of the last frame answered; 0 before the first
  bool silent_ = false;           // the asked vblank is overdue: the timer answers until one comes
};

}  // namespace tarnwick::vsync

// Frame pacing for the engine: the engine's batons are answered at the main
// window's vblanks, which the X server's Present extension reports on a
// connection of the shell's own, with the frame period of the monitor the
// window is on (exact, from RandR's mode timings). Where the server has no
// Present, or when the timer is chosen, a timer at the monitor's rate answers.
//
// The connection's descriptor is a source of the main loop's wait; batons come
// from engine threads, wake the loop, and are answered in the source's run.
//
// Thread rules: RequestVsync on any thread; everything else on the main thread,
// between glfwInit and glfwTerminate, while the main window exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/loop/event_loop.h"
#include "shell/vsync/present_connection.h"
#include "shell/vsync/refresh_rate.h"
#include "shell/vsync/vsync_waiter.h"

namespace tarnwick::vsync {

class Vsync {
 public:
  // Answers one baton (the engine record's OnVsync). Main thread.
  using AnswerFunc = std::function<void(intptr_t baton, uint64_t startNanos, uint64_t targetNanos)>;

  // Paces frames for the X window of display displayName (empty: $DISPLAY) and
  // joins loop's wait. A server that cannot be reached, or has no Present,
  // gives the timer, with a line that says so. Main thread.
  Vsync(EventLoop& loop, const std::string& displayName, uint32_t window, Pacing pacing, AnswerFunc answer);
  // Leaves the loop's wait. Main thread.
  ~Vsync();
  Vsync(const Vsync&) = delete;
  Vsync& operator=(const Vsync&) = delete;

  // The engine wants a frame. Any thread.
  void RequestVsync(intptr_t baton) { waiter_->RequestVsync(baton); }

  // Answers every baton handed over so far: the engine is about to stop. Main thread.
  void AnswerAll() { waiter_->AnswerAll(); }

  // The monitors, as RandR gives them; empty without RandR. Main thread.
  std::vector<Monitor> Monitors();
  // How frames are paced now. Main thread.
  Pacing CurrentPacing() const { return waiter_->CurrentPacing(); }

 private:
  void addSource();
  void run();
  void followWindow();

  EventLoop& loop_;
  std::unique_ptr<PresentConnection> connection_;
  std::unique_ptr<VsyncWaiter> waiter_;
  EventLoop::SourceID source_ = 0;
};

}  // namespace tarnwick::vsync

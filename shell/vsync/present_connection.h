// The shell's own X connection for frame pacing: the Present extension's
// vblank events for the main window, and RandR's monitors with their exact
// refresh rates.
//
// A connection of its own, because GLFW's Xlib connection drops the Present
// events it does not know, and because waiting on these events must not pull
// GLFW's queue. It also follows the window: a move (ConfigureNotify on the
// window) or a change of monitors or modes (RandR's notifications) is noted as
// it comes and read again before the next period is given.
//
// Thread rule: main thread only; its descriptor joins the main loop's wait.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin/errors.h"
#include "shell/vsync/refresh_rate.h"

namespace tarnwick::vsync {

class PresentConnection {
 public:
  // Connects to the display (an Xlib display name; empty: $DISPLAY) for the
  // window, an X window id. Fails only when there is no connection; a server
  // without Present or RandR gives a connection that reports so.
  [[nodiscard]] static Expected<std::unique_ptr<PresentConnection>> Open(const std::string& displayName,
                                                                         uint32_t window);
  ~PresentConnection();
  PresentConnection(const PresentConnection&) = delete;
  PresentConnection& operator=(const PresentConnection&) = delete;

  // The descriptor to wait on for events.
  int Descriptor() const;
  // Present answers for the window (the extension is there and has not refused a request).
  bool HasPresent() const { return present_; }
  // The connection still works.
  bool Connected() const;

  // Asks for one event at the window's vblank number targetMsc, or, with 0,
  // at whichever comes next.
  void NotifyVblank(uint64_t targetMsc);
  // Events read already and queued in the connection, which the descriptor does not show.
  bool HasQueuedEvents();
  // Reads every event that has arrived; onVblank gets each vblank's ust
  // (microseconds, monotonic clock) and number.
  void Dispatch(const std::function<void(uint64_t ustMicros, uint64_t msc)>& onVblank);

  // The monitors as RandR reports them now (re-read after a change).
  const std::vector<Monitor>& Monitors();
  // The refresh rate of the monitor under the window's centre; 0 when unknown.
  double WindowRefreshRate();
  // A vblank request was refused, or the monitors or the window moved, since the last call; cleared by it.
  bool TakeChanged();

  PresentConnection(xcb_connection_t* connection, uint32_t window, uint32_t root);

  // xcb hands out replies and events in malloc'ed blocks.
  struct freeBlock {
    void operator()(void* block) const;
  };

 private:
  void setUpPresent();
  void setUpRandR();
  void readMonitors();
  void readWindowCentre();

  xcb_connection_t* connection_;
  uint32_t window_;
  uint32_t root_;
  bool present_ = false;
  uint8_t presentOpcode_ = 0;
  uint32_t presentEvent_ = 0;
  // Serials of our own requests, from a base of this process's so that another
  // client asking about the same window is unlikely to share them.
  uint32_t serial_;
  std::deque<uint32_t> asked_;  // serials of the requests not answered yet, oldest first
  bool randr_ = false;
  uint8_t randrEventBase_ = 0;
  std::vector<Monitor> monitors_;
  bool monitorsStale_ = true;
  bool centreStale_ = true;
  bool changed_ = true;
  int centreX_ = 0;
  int centreY_ = 0;
  // An event HasQueuedEvents took off the queue, for the next Dispatch.
  std::unique_ptr<xcb_generic_event_t, freeBlock> pending_;
};

}  // namespace tarnwick::vsync

// Runs GLib's default main context inside the shell's main loop, so that
// AT-SPI requests (which atk-bridge serves from that context) are answered
// while the main loop waits, and every ATK call happens on the main thread.
//
// One pass: Prepare before the main loop's wait gives GLib's descriptors (to
// wait on beside the loop's own) and how long GLib may wait; Dispatch after the
// wait checks them and runs what is ready.
//
// Thread rule: main thread only; the pump owns the default context from its
// construction to its destruction.
#pragma once

#include <glib.h>
#include <poll.h>

#include <span>
#include <vector>

namespace tarnwick::accessibility {

class GlibPump {
 public:
  GlibPump();
  ~GlibPump();
  GlibPump(const GlibPump&) = delete;
  GlibPump& operator=(const GlibPump&) = delete;

  // The descriptors to wait on (their revents are read by Dispatch) and the
  // wait shortened to GLib's own time-out; no wait at all when GLib has work.
  std::span<pollfd> Prepare(double& timeoutSeconds);
  // Checks the descriptors of the last Prepare and dispatches what is ready.
  void Dispatch();

 private:
  GMainContext* context_;
  bool owned_ = false;
  gint priority_ = 0;
  std::vector<GPollFD> glibFds_;
  std::vector<pollfd> fds_;
  bool prepared_ = false;
};

}  // namespace tarnwick::accessibility

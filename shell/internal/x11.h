// What the shell needs to know of GLFW's X connection beyond what GLFW tells:
// how large one request to the X server may be, whether the server is still
// there, and what the main loop waits on.
//
// GLFW sends a window icon in a single request; the server refuses one larger
// than its maximum, and Xlib ends the process over the refusal. The limit below
// lets callers stay under it.
//
// Thread rules: the limits and the wait on the main thread, after GLFW has been initialised.
// A ConnectionWatch is started and stopped on the main thread; its own thread
// only waits and, when the server hangs up, ends the process.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "shell/plugin/errors.h"

struct _XDisplay;  // Xlib's Display

namespace tarnwick::internal::x11 {

// Makes EGL use its X11 platform whatever EGL_PLATFORM says: some Wayland
// sessions set it to "wayland", and EGL then crashes on GLFW's X11 windows. A
// line says when it overrides a value. Main thread, before glfwInit, while no
// other thread reads the environment.
void UseX11ForEGL();

// The most 32-bit items one window property can be given in one request; 0
// when GLFW has no X display.
size_t MaxPropertyItems32();

// The descriptor of GLFW's X connection, for the main loop's wait; -1 when
// GLFW has no X display. Main thread, between glfwInit and glfwTerminate.
int ConnectionDescriptor();

// Whether GLFW has X events to dispatch that the connection's descriptor does
// not show: read into Xlib's queue already, or due to answers that flushing the
// queued requests brings. Main thread, between glfwInit and glfwTerminate.
bool EventsQueued();

// The line written when the X server has gone away.
std::string LostServerLine(const std::string& display);

// Ends the process, with status 1 and LostServerLine on standard output, as soon
// as the X server closes GLFW's connection: from its own thread, since the main
// thread may then be caught inside the driver's buffer swap and never get back
// to Xlib, and from Xlib's fatal-error path when that comes first. No
// destructor runs: the main thread may still be inside the driver.
class ConnectionWatch {
 public:
  // Watches GLFW's X connection. Main thread, after glfwInit.
  [[nodiscard]] static Expected<std::unique_ptr<ConnectionWatch>> Start();

  struct started;  // only Start makes a watch
  ConnectionWatch(started, int connection, int stop, std::string display);
  // Stops watching and restores Xlib's fatal-error handler. Main thread, before
  // glfwTerminate closes the connection.
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

 private:
  void watch() const;

  // A duplicate of the X connection's socket: it stays open, and its number
  // unused by anything else, until the watch ends, whatever Xlib does with its own.
  int connection_;
  int stop_;  // an eventfd that ends the watch
  std::string display_;
  int (*previousHandler_)(::_XDisplay*);
  std::thread thread_;
};

}  // namespace tarnwick::internal::x11

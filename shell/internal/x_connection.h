// The shell's own connection to the X server, beside GLFW's.
//
// It is opened first, within a time limit: a server that accepts the connection
// and never answers would otherwise hang start-up inside GLFW's open with no line.
// It reads the root window's resources (Xft.dpi) before GLFW does, since GLFW
// takes a bad Xft.dpi as it stands and builds a window of no or negative size from
// it. It then watches what GLFW does not report: the resources changing while the
// app runs, and the main window destroyed by another client.
//
// Its events are handled by Dispatch, which never blocks; the main loop waits on
// its descriptor and calls it when there is something to read.
//
// Thread rules: Open on the main thread (the connect itself runs on a thread of
// its own, which the main thread waits for); every other call on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/plugin/errors.h"

struct _XDisplay;  // Xlib's Display
struct GLFWwindow;

namespace tarnwick::internal::x11 {

class ShellConnection {
 public:
  struct listeners {
    // The root window's RESOURCE_MANAGER text, after each change of it (none once it is deleted).
    std::function<void(const std::optional<std::string>& resources)> resourcesChanged;
    // The watched window is gone: another client destroyed it.
    std::function<void()> windowDestroyed;
  };

  // Connects to the display that DISPLAY names. Null when the server cannot be
  // reached (GLFW's own open then says why); an error when the connect gets no
  // answer within the limit. A connect still waiting then is left to itself, inside
  // Xlib: the caller ends the process without running exit handlers.
  [[nodiscard]] static Expected<std::unique_ptr<ShellConnection>> Open(std::chrono::milliseconds limit);

  explicit ShellConnection(_XDisplay* display);
  ~ShellConnection();
  ShellConnection(const ShellConnection&) = delete;
  ShellConnection& operator=(const ShellConnection&) = delete;

  // The root window's RESOURCE_MANAGER text as the server had it at the connect.
  std::optional<std::string> Resources() const;

  // Starts reporting to the listeners: changes of the resources, and the
  // destruction of window's X window. Once it is destroyed, X errors naming it
  // are no longer written (x_errors.h).
  void Watch(GLFWwindow* window, listeners to);

  // Handles the events that have arrived, without waiting for any.
  void Dispatch();

  // The connection's file descriptor, for the main loop's wait: readable when
  // Dispatch has events to read.
  int Descriptor() const;
  // Whether events have been read into Xlib's queue already, which the
  // descriptor does not show.
  bool Queued() const;

 private:
  std::optional<std::string> readResources() const;

  _XDisplay* display_;
  unsigned long window_ = 0;
  listeners listeners_;
};

}  // namespace tarnwick::internal::x11

/*
 * Opens a second X display on a detached thread, takes the result over through a shared record
 * under a mutex, and keeps it in an object that closes it when destroyed. Watch selects the events
 * and stores the listeners; Dispatch then drains Xlib's queue and turns a matching property change
 * or window destruction into a listener call. Resources gives the string Xlib kept from the
 * connect, while a later change is read from the server anew.
 */
#include "shell/internal/x_connection.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/x_errors.h"

namespace tarnwick::internal::x11 {
namespace {

// What the connecting thread hands to the main thread; shared, since the main
// thread stops waiting for it after the limit and the thread may live on.
struct pendingConnect {
  std::mutex lock;
  std::condition_variable answered;
  // Tells a finished connect from one still running; a null display cannot, as a failed connect
  // leaves it null too.
  bool done = false;
  // Set under the lock when the limit passes: the connecting thread must then close the display
  // itself, as nobody will collect it.
  bool abandoned = false;
  Display* display = nullptr;
};

struct xFree {
  void operator()(unsigned char* data) const { XFree(data); }
};

}  // namespace

Expected<std::unique_ptr<ShellConnection>> ShellConnection::Open(std::chrono::milliseconds limit) {
  assertMainThread();
  auto pending = std::make_shared<pendingConnect>();
  std::thread([pending] {
    Display* display = XOpenDisplay(nullptr);
    std::lock_guard guard(pending->lock);
    if (pending->abandoned) {
      // Start-up has failed without it meanwhile; the process is ending.
      if (display != nullptr) XCloseDisplay(display);
      return;
    }
    pending->display = display;
    pending->done = true;
    pending->answered.notify_one();
  }).detach();

  std::unique_lock guard(pending->lock);
  // The predicate covers spurious wake-ups and an answer given before the wait begins.
  if (!pending->answered.wait_for(guard, limit, [&] { return pending->done; })) {
    pending->abandoned = true;
    // The cast truncates: a limit of 2500 ms is written as 2 s.
    return Fail(fmt::format("no answer from the X server of display {} within {} s", XDisplayName(nullptr),
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  if (pending->display == nullptr) return std::unique_ptr<ShellConnection>();
  return std::make_unique<ShellConnection>(pending->display);
}

ShellConnection::ShellConnection(Display* display) : display_(display) {}

ShellConnection::~ShellConnection() {
  assertMainThread();
  XCloseDisplay(display_);
}

std::optional<std::string> ShellConnection::Resources() const {
  const char* text = XResourceManagerString(display_);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

void ShellConnection::Watch(GLFWwindow* window, listeners to) {
  assertMainThread();
  window_ = glfw::Call(glfwGetX11Window, window);
  listeners_ = std::move(to);
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
  // Beside GLFW's own selection on the window: each client chooses its events.
  XSelectInput(display_, window_, StructureNotifyMask);
  XFlush(display_);
}

void ShellConnection::Dispatch() {
  assertMainThread();
  // XPending also sends queued requests and reads what has arrived without blocking, so XNextEvent
  // finds an event waiting and returns at once.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == PropertyNotify && event.xproperty.window == DefaultRootWindow(display_) &&
        event.xproperty.atom == XA_RESOURCE_MANAGER) {
      if (listeners_.resourcesChanged) listeners_.resourcesChanged(readResources());
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_ && window_ != 0) {
      // Done before the listener runs, so that errors from requests it still makes on the window
      // are already silenced; clearing window_ then stops a second report.
      Forget(window_);
      window_ = 0;
      if (listeners_.windowDestroyed) listeners_.windowDestroyed();
    }
  }
}

int ShellConnection::Descriptor() const {
  return ConnectionNumber(display_);
}

bool ShellConnection::Queued() const {
  assertMainThread();
  return XEventsQueued(display_, QueuedAlready) > 0;
}

std::optional<std::string> ShellConnection::readResources() const {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  // The whole property, however long: the length is counted in 4-byte units.
  const int status = XGetWindowProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, 0, 0x3fffffff,
                                        False, XA_STRING, &type, &format, &items, &remaining, &raw);
  std::unique_ptr<unsigned char, xFree> data(raw);
  // A deleted property gives Success with type None, so it ends here as no text. Format 8 makes
  // items a count of bytes, which the string's length relies on.
  if (status != Success || type != XA_STRING || format != 8 || data == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data.get()), items);
}

}  // namespace tarnwick::internal::x11

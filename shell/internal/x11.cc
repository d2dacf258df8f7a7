#include "shell/internal/x11.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "shell/internal/currentthread.h"
#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::internal::x11 {
namespace {

// The fields of a ChangeProperty request before its data, in 4-byte units, with
// the extra length field of a big request.
constexpr long changePropertyHeaderUnits = 7;

long maxRequestUnits() {
  Display* display = glfw::Call(glfwGetX11Display);
  if (display == nullptr) return 0;
  // Without the BIG-REQUESTS extension the extended size is 0.
  long units = XExtendedMaxRequestSize(display);
  return units != 0 ? units : XMaxRequestSize(display);
}

// The watch's thread and Xlib's fatal-error path may both see the server go;
// the first writes the line and ends the process, the other waits for that.
[[noreturn]] void endProcess(const std::string& display) {
  static std::atomic_flag ending;
  if (ending.test_and_set()) {
    for (;;) pause();
  }
  log::LastLine(LostServerLine(display));
  _exit(1);
}

int onFatalIOError(Display* display) {
  endProcess(DisplayString(display));
}

std::string systemError(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

void UseX11ForEGL() {
  assertMainThread();
  const char* platform = std::getenv("EGL_PLATFORM");
  if (platform == nullptr || std::string_view(platform) == "x11") return;
  log::Line(fmt::format("EGL_PLATFORM is \"{}\"; using \"x11\" instead, for this host's X11 windows",
                        log::Foreign(platform)));
  setenv("EGL_PLATFORM", "x11", 1);
}

size_t MaxPropertyItems32() {
  assertMainThread();
  long units = maxRequestUnits();
  return units > changePropertyHeaderUnits ? static_cast<size_t>(units - changePropertyHeaderUnits) : 0;
}

int ConnectionDescriptor() {
  assertMainThread();
  Display* display = glfw::Call(glfwGetX11Display);
  return display != nullptr ? ConnectionNumber(display) : -1;
}

bool EventsQueued() {
  assertMainThread();
  Display* display = glfw::Call(glfwGetX11Display);
  // Events Xlib has read already and requests it has not sent yet do not show on
  // the socket: XPending sends the requests and counts those events.
  return display != nullptr && XPending(display) > 0;
}

std::string LostServerLine(const std::string& display) {
  return "lost the connection to the X server of display " + display;
}

struct ConnectionWatch::started {
  explicit started() = default;
};

Expected<std::unique_ptr<ConnectionWatch>> ConnectionWatch::Start() {
  assertMainThread();
  Display* display = glfw::Call(glfwGetX11Display);
  if (display == nullptr) return Fail("no X display to watch");
  int connection = fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0);
  if (connection < 0) return Fail(systemError("duplicating the X connection"));
  int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    Error error(systemError("creating the watch's stop signal"));
    close(connection);
    return Fail(error);
  }
  return std::make_unique<ConnectionWatch>(started(), connection, stop, DisplayString(display));
}

ConnectionWatch::ConnectionWatch(started, int connection, int stop, std::string display)
    : connection_(connection),
      stop_(stop),
      display_(std::move(display)),
      previousHandler_(XSetIOErrorHandler(onFatalIOError)),
      thread_([this] { watch(); }) {}

ConnectionWatch::~ConnectionWatch() {
  assertMainThread();
  uint64_t one = 1;
  // An eventfd takes a write of 8 bytes at once; nothing else can make it fail here.
  static_cast<void>(write(stop_, &one, sizeof one));
  thread_.join();
  close(stop_);
  close(connection_);
  XSetIOErrorHandler(previousHandler_);
}

// The watch's own thread: it only waits. The socket is asked for no data, so
// replies and events waiting to be read never wake it; only the server's
// hang-up (or an error on the socket) does.
void ConnectionWatch::watch() const {
  currentthread::SetName("tarnwick-xwatch");
  pollfd watched[] = {{connection_, POLLRDHUP, 0}, {stop_, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::Line("WARNING " + systemError("watching the X connection") + "; no longer watching it");
      return;
    }
    if (watched[1].revents != 0) return;
    if (watched[0].revents != 0) endProcess(display_);
  }
}

}  // namespace tarnwick::internal::x11

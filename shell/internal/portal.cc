#include "shell/internal/portal.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "shell/internal/log.h"
#include "shell/plugin/errors.h"

namespace tarnwick::internal::portal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
// Long enough for a running portal on a busy desktop, short enough that a stuck
// one changes nothing the user would notice.
constexpr uint64_t kCallTimeoutUsec = 200'000;

enum class settingID { colorScheme, textScalingFactor };

struct setting {
  settingID id;
  const char* nameSpace;
  const char* key;
};

constexpr std::array<setting, 2> kSettings = {{
    {settingID::colorScheme, "org.freedesktop.appearance", "color-scheme"},
    {settingID::textScalingFactor, "org.gnome.desktop.interface", "text-scaling-factor"},
}};

// sd-bus, loaded by the watcher's own thread when it starts rather than by the
// dynamic linker at exec: libsystemd and the libraries it pulls in cost about a
// millisecond of loading and symbol binding before main, on the way to the first
// frame, for a watcher that runs off the main thread anyway.
struct sdBusLibrary {
  decltype(&::sd_bus_call_async) call_async = nullptr;
  decltype(&::sd_bus_close_unref) close_unref = nullptr;
  decltype(&::sd_bus_get_events) get_events = nullptr;
  decltype(&::sd_bus_get_fd) get_fd = nullptr;
  decltype(&::sd_bus_get_timeout) get_timeout = nullptr;
  decltype(&::sd_bus_match_signal_async) match_signal_async = nullptr;
  decltype(&::sd_bus_message_append) message_append = nullptr;
  decltype(&::sd_bus_message_enter_container) message_enter_container = nullptr;
  decltype(&::sd_bus_message_is_method_error) message_is_method_error = nullptr;
  decltype(&::sd_bus_message_new_method_call) message_new_method_call = nullptr;
  decltype(&::sd_bus_message_peek_type) message_peek_type = nullptr;
  decltype(&::sd_bus_message_read) message_read = nullptr;
  decltype(&::sd_bus_message_read_basic) message_read_basic = nullptr;
  decltype(&::sd_bus_message_set_auto_start) message_set_auto_start = nullptr;
  decltype(&::sd_bus_message_unref) message_unref = nullptr;
  decltype(&::sd_bus_open_user) open_user = nullptr;
  decltype(&::sd_bus_process) process = nullptr;
};

// The library's functions, or the reason it cannot be used. Loaded once; the
// library stays for the life of the process, as a linked one would.
const Expected<sdBusLibrary>& loadSdBus() {
  static const Expected<sdBusLibrary> loaded = []() -> Expected<sdBusLibrary> {
    void* handle = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return Fail(std::string(::dlerror()));
    sdBusLibrary library;
    std::string missing;
    const auto bind = [&](const char* name, auto& into) {
      into = reinterpret_cast<std::remove_reference_t<decltype(into)>>(::dlsym(handle, name));
      if (into == nullptr && missing.empty()) missing = name;
    };
    bind("sd_bus_call_async", library.call_async);
    bind("sd_bus_close_unref", library.close_unref);
    bind("sd_bus_get_events", library.get_events);
    bind("sd_bus_get_fd", library.get_fd);
    bind("sd_bus_get_timeout", library.get_timeout);
    bind("sd_bus_match_signal_async", library.match_signal_async);
    bind("sd_bus_message_append", library.message_append);
    bind("sd_bus_message_enter_container", library.message_enter_container);
    bind("sd_bus_message_is_method_error", library.message_is_method_error);
    bind("sd_bus_message_new_method_call", library.message_new_method_call);
    bind("sd_bus_message_peek_type", library.message_peek_type);
    bind("sd_bus_message_read", library.message_read);
    bind("sd_bus_message_read_basic", library.message_read_basic);
    bind("sd_bus_message_set_auto_start", library.message_set_auto_start);
    bind("sd_bus_message_unref", library.message_unref);
    bind("sd_bus_open_user", library.open_user);
    bind("sd_bus_process", library.process);
    if (!missing.empty()) {
      ::dlclose(handle);
      return Fail("libsystemd.so.0 has no " + missing);
    }
    return library;
  }();
  return loaded;
}

// Only called once loadSdBus() has succeeded, from the watcher's thread.
const sdBusLibrary& sdBus() {
  return *loadSdBus();
}

struct busCloser {
  void operator()(sd_bus* bus) const { sdBus().close_unref(bus); }
};
using busPtr = std::unique_ptr<sd_bus, busCloser>;

struct messageUnref {
  void operator()(sd_bus_message* message) const { sdBus().message_unref(message); }
};
using messagePtr = std::unique_ptr<sd_bus_message, messageUnref>;

struct session;

// One first read of one setting, the user data of its reply's callback.
struct pendingRead {
  session* owner = nullptr;
  const setting* which = nullptr;
  bool fallback = false;  // asked with Read, after ReadOne was unknown
};

// What one watcher thread's callbacks share; it lives on that thread's stack
// for as long as the bus that calls them.
struct session {
  sd_bus* bus = nullptr;
  const std::function<void(const Reading&)>* onReading = nullptr;
  Reading first;  // gathered until every first read has answered, then reported at once
  int readsPending = 0;
  std::array<pendingRead, kSettings.size()> reads;

  // The callbacks run inside sd-bus's C frames, which an exception must not cross.
  void report(const Reading& reading) const {
    try {
      (*onReading)(reading);
    } catch (const std::exception& e) {
      log::Printf("recovered from panic in the desktop portal watcher: {}", e.what());
      log::StackTrace();
    } catch (...) {
      log::Line("recovered from panic in the desktop portal watcher: unknown exception");
      log::StackTrace();
    }
  }
};

// Takes the value of the setting from a message positioned at the variant that
// ReadOne answers and SettingChanged carries; Read wraps it in one more. A value
// of another type than the setting's is passed over.
void readValue(sd_bus_message* message, settingID id, Reading& into) {
  char type = 0;
  const char* contents = nullptr;
  for (int depth = 0; depth < 2; ++depth) {
    if (sdBus().message_peek_type(message, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT) break;
    if (sdBus().message_enter_container(message, SD_BUS_TYPE_VARIANT, contents) <= 0) return;
  }
  if (sdBus().message_peek_type(message, &type, &contents) <= 0) return;
  if (id == settingID::colorScheme && type == SD_BUS_TYPE_UINT32) {
    uint32_t value = 0;
    if (sdBus().message_read_basic(message, type, &value) > 0) into.colorScheme = value;
  } else if (id == settingID::textScalingFactor && type == SD_BUS_TYPE_DOUBLE) {
    double value = 0;
    if (sdBus().message_read_basic(message, type, &value) > 0) into.textScalingFactor = value;
  }
}

int onReadReply(sd_bus_message* reply, void* userdata, sd_bus_error*);

// Asks the portal for one setting with method (ReadOne or Read); negative errno when it cannot be sent.
int askPortal(pendingRead& read, const char* method) {
  sd_bus_message* raw = nullptr;
  int result =
      sdBus().message_new_method_call(read.owner->bus, &raw, kPortalName, kPortalPath, kSettingsInterface, method);
  if (result < 0) return result;
  messagePtr call(raw);
  // A portal that is not running is not started for this: the shell asks only
  // what a running desktop already says.
  if ((result = sdBus().message_set_auto_start(call.get(), 0)) < 0) return result;
  if ((result = sdBus().message_append(call.get(), "ss", read.which->nameSpace, read.which->key)) < 0) return result;
  return sdBus().call_async(read.owner->bus, nullptr, call.get(), onReadReply, &read, kCallTimeoutUsec);
}

int onReadReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  pendingRead& read = *static_cast<pendingRead*>(userdata);
  session& owner = *read.owner;
  if (!sdBus().message_is_method_error(reply, nullptr)) {
    readValue(reply, read.which->id, owner.first);
  } else if (!read.fallback && sdBus().message_is_method_error(reply, SD_BUS_ERROR_UNKNOWN_METHOD)) {
    // Portals before version 2 of the interface have Read alone.
    read.fallback = true;
    if (askPortal(read, "Read") >= 0) return 0;
  }
  // Any other error (no portal, no such setting, no answer in time) leaves the setting unknown.
  if (--owner.readsPending == 0 && !owner.first.Empty()) owner.report(owner.first);
  return 0;
}

int onSettingChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  session& owner = *static_cast<session*>(userdata);
  const char* nameSpace = nullptr;
  const char* key = nullptr;
  if (sdBus().message_read(signal, "ss", &nameSpace, &key) < 0) return 0;
  for (const setting& which : kSettings) {
    if (std::string_view(which.nameSpace) != nameSpace || std::string_view(which.key) != key) continue;
    Reading change;
    readValue(signal, which.id, change);
    if (change.Empty()) return 0;
    // Before the first answers are in, a change joins them: what arrives later is newer.
    if (owner.readsPending > 0) {
      owner.first.Merge(change);
    } else {
      owner.report(change);
    }
    return 0;
  }
  return 0;
}

// A failed subscription leaves the first reads useful; sd-bus would otherwise close the bus.
int onMatchInstalled(sd_bus_message*, void*, sd_bus_error*) {
  return 0;
}

uint64_t monotonicNowUsec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1'000u;
}

// Waits until the bus has work or its next time-out falls due (true), or until
// the watcher is to stop or the bus cannot be waited on (false).
bool waitForBus(sd_bus* bus, int stopFd) {
  const int fd = sdBus().get_fd(bus);
  const int events = sdBus().get_events(bus);
  uint64_t until = UINT64_MAX;  // absolute, on the monotonic clock
  if (fd < 0 || events < 0 || sdBus().get_timeout(bus, &until) < 0) return false;
  int timeoutMs = -1;
  if (until != UINT64_MAX) {
    const uint64_t now = monotonicNowUsec();
    timeoutMs = until <= now ? 0 : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, INT_MAX));
  }
  std::array<pollfd, 2> fds = {{{fd, static_cast<short>(events), 0}, {stopFd, POLLIN, 0}}};
  while (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
    if (errno != EINTR) return false;
  }
  return (fds[1].revents & POLLIN) == 0;
}

}  // namespace

void Reading::Merge(const Reading& newer) {
  if (newer.colorScheme) colorScheme = newer.colorScheme;
  if (newer.textScalingFactor) textScalingFactor = newer.textScalingFactor;
}

SettingsWatcher::SettingsWatcher(std::function<void(const Reading&)> onReading) : onReading_(std::move(onReading)) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) {
    log::Printf("WARNING the desktop's settings are not watched: eventfd: {}", std::strerror(errno));
    return;
  }
  thread_ = std::thread([this] { run(); });
}

SettingsWatcher::~SettingsWatcher() {
  if (stopFd_ < 0) return;
  const uint64_t one = 1;
  // Cannot fail short of a closed descriptor: the counter is far from full.
  while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(stopFd_);
}

void SettingsWatcher::run() {
  session owner;
  owner.onReading = &onReading_;
  if (const Expected<sdBusLibrary>& library = loadSdBus(); !library) {
    log::Printf("WARNING the desktop's settings are not watched: {}", library.error().Text());
    return;
  }
  sd_bus* raw = nullptr;
  // No session bus: the desktop has nothing to say, which is no fault.
  if (sdBus().open_user(&raw) < 0) return;
  busPtr bus(raw);
  owner.bus = bus.get();

  // Subscribed first, so that a change between reading and watching is not lost.
  // Without the subscription the first reads are still worth having.
  std::ignore = sdBus().match_signal_async(bus.get(), nullptr, kPortalName, kPortalPath, kSettingsInterface,
                                          "SettingChanged", onSettingChanged, onMatchInstalled, &owner);
  for (size_t i = 0; i < kSettings.size(); ++i) {
    owner.reads[i] = pendingRead{&owner, &kSettings[i], false};
    if (askPortal(owner.reads[i], "ReadOne") >= 0) ++owner.readsPending;
  }

  for (;;) {
    const int processed = sdBus().process(bus.get(), nullptr);
    // A bus that failed or hung up brings nothing more.
    if (processed < 0) return;
    if (processed > 0) continue;
    if (!waitForBus(bus.get(), stopFd_)) return;
  }
}

}  // namespace tarnwick::internal::portal

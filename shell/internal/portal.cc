#include "shell/internal/portal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "shell/internal/currentthread.h"
#include "shell/internal/log.h"
#include "shell/internal/sd_bus.h"

namespace tarnwick::internal::portal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
// Long enough for a running portal on a busy desktop, short enough that a stuck
// one changes nothing the user would notice.
constexpr uint64_t kCallTimeoutUsec = 200'000;

using sdbus::BusPtr;
using sdbus::MessagePtr;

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
  // Takes the first reads' answer once they have all answered.
  std::function<void(const Reading&)> onFirst;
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
    if (sdbus::Bus().sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT) break;
    if (sdbus::Bus().sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents) <= 0) return;
  }
  if (sdbus::Bus().sd_bus_message_peek_type(message, &type, &contents) <= 0) return;
  if (id == settingID::colorScheme && type == SD_BUS_TYPE_UINT32) {
    uint32_t value = 0;
    if (sdbus::Bus().sd_bus_message_read_basic(message, type, &value) > 0) into.colorScheme = value;
  } else if (id == settingID::textScalingFactor && type == SD_BUS_TYPE_DOUBLE) {
    double value = 0;
    if (sdbus::Bus().sd_bus_message_read_basic(message, type, &value) > 0) into.textScalingFactor = value;
  }
}

int onReadReply(sd_bus_message* reply, void* userdata, sd_bus_error*);

// Asks the portal for one setting with method (ReadOne or Read); negative errno when it cannot be sent.
int askPortal(pendingRead& read, const char* method) {
  sd_bus_message* raw = nullptr;
  int result = sdbus::Bus().sd_bus_message_new_method_call(read.owner->bus, &raw, kPortalName, kPortalPath,
                                                           kSettingsInterface, method);
  if (result < 0) return result;
  MessagePtr call(raw);
  // A portal that is not running is not started for this: the shell asks only
  // what a running desktop already says.
  result = sdbus::Bus().sd_bus_message_set_auto_start(call.get(), 0);
  if (result < 0) return result;
  result = sdbus::Bus().sd_bus_message_append(call.get(), "ss", read.which->nameSpace, read.which->key);
  if (result < 0) return result;
  return sdbus::Bus().sd_bus_call_async(read.owner->bus, nullptr, call.get(), onReadReply, &read, kCallTimeoutUsec);
}

int onReadReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  pendingRead& read = *static_cast<pendingRead*>(userdata);
  session& owner = *read.owner;
  if (!sdbus::Bus().sd_bus_message_is_method_error(reply, nullptr)) {
    readValue(reply, read.which->id, owner.first);
  } else if (!read.fallback && sdbus::Bus().sd_bus_message_is_method_error(reply, SD_BUS_ERROR_UNKNOWN_METHOD)) {
    // Portals before version 2 of the interface have Read alone.
    read.fallback = true;
    if (askPortal(read, "Read") >= 0) return 0;
  }
  // Any other error (no portal, no such setting, no answer in time) leaves the setting unknown.
  if (--owner.readsPending == 0) owner.onFirst(owner.first);
  return 0;
}

int onSettingChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  session& owner = *static_cast<session*>(userdata);
  const char* nameSpace = nullptr;
  const char* key = nullptr;
  if (sdbus::Bus().sd_bus_message_read(signal, "ss", &nameSpace, &key) < 0) return 0;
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
  const int fd = sdbus::Bus().sd_bus_get_fd(bus);
  const int events = sdbus::Bus().sd_bus_get_events(bus);
  uint64_t until = UINT64_MAX;  // absolute, on the monotonic clock
  if (fd < 0 || events < 0 || sdbus::Bus().sd_bus_get_timeout(bus, &until) < 0) return false;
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
  thread_ = std::thread([this] {
    currentthread::SetName("tarnwick-portal");
    run();
  });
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

std::optional<Reading> SettingsWatcher::WaitForFirst(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(firstLock_);
  if (stopFd_ < 0) return Reading{};
  if (!firstAnswered_.wait_until(guard, deadline, [this] { return first_.has_value(); })) {
    firstGivenUp_ = true;
    return std::nullopt;
  }
  return std::exchange(first_, std::nullopt);
}

bool SettingsWatcher::deliverFirst(const Reading& reading) {
  std::lock_guard guard(firstLock_);
  if (firstGivenUp_) return false;
  first_ = reading;
  firstAnswered_.notify_one();
  return true;
}

void SettingsWatcher::run() {
  session owner;
  owner.onReading = &onReading_;
  bool firstDelivered = false;
  owner.onFirst = [this, &owner, &firstDelivered](const Reading& reading) {
    if (firstDelivered) return;
    firstDelivered = true;
    if (!deliverFirst(reading) && !reading.Empty()) owner.report(reading);
  };
  // However the thread ends, a caller waiting for the first answer is let go at once.
  struct letGo {
    session& owner;
    ~letGo() { owner.onFirst(owner.first); }
  } const ending{owner};
  sd_bus* raw = nullptr;
  // No bus library or no session bus: the desktop has nothing to say, which is no fault.
  if (sdbus::Load() == nullptr || sdbus::Bus().sd_bus_open_user(&raw) < 0) return;
  BusPtr bus(raw);
  owner.bus = bus.get();

  // Subscribed first, so that a change between reading and watching is not lost.
  // Without the subscription the first reads are still worth having.
  std::ignore = sdbus::Bus().sd_bus_match_signal_async(bus.get(), nullptr, kPortalName, kPortalPath, kSettingsInterface,
                                                       "SettingChanged", onSettingChanged, onMatchInstalled, &owner);
  for (size_t i = 0; i < kSettings.size(); ++i) {
    owner.reads[i] = pendingRead{&owner, &kSettings[i], false};
    if (askPortal(owner.reads[i], "ReadOne") >= 0) ++owner.readsPending;
  }
  if (owner.readsPending == 0) owner.onFirst(owner.first);

  for (;;) {
    const int processed = sdbus::Bus().sd_bus_process(bus.get(), nullptr);
    // A bus that failed or hung up brings nothing more.
    if (processed < 0) return;
    if (processed > 0) continue;
    if (!waitForBus(bus.get(), stopFd_)) return;
  }
}

}  // namespace tarnwick::internal::portal

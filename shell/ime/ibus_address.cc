/*
 * Finds the bus on which the input method can be reached. FindEndpoint picks one of two routes: in
 * a sandbox it takes the session bus, provided the bus daemon says the portal's name is owned;
 * elsewhere FindAddress takes the address from the environment or from the daemon's address file.
 * AddressFilePath builds that file's name from the machine id and the display, and
 * ParseAddressFile reads its text. A step that comes back empty ends its route without an
 * endpoint. Nothing is kept between calls, so each one looks at the environment afresh.
 */
#include "shell/ime/ibus_address.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/internal/log.h"
#include "shell/internal/sd_bus.h"

namespace tarnwick::ime {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A file that cannot be opened reads as empty, so callers treat a missing and an empty file alike.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string machineID() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::string id(trimmed(readFile(path)));
    if (!id.empty()) return id;
  }
  return {};
}

constexpr const char* kPortalName = "org.freedesktop.portal.IBus";
// The bus daemon answers NameHasOwner itself, at once; a session bus that takes
// longer is one whose input method would not answer keys in time either.
constexpr uint64_t kOwnerQuestionMicroseconds = 500'000;

bool inSandbox() {
  // Any non-empty value of the variable counts, whatever it says.
  const char* asked = std::getenv("IBUS_USE_PORTAL");
  return (asked != nullptr && *asked != '\0') || ::access("/.flatpak-info", F_OK) == 0;
}

std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return address;
  }
  // Only an absolute runtime directory is used: /run/user/1000 gives unix:path=/run/user/1000/bus.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return std::string("unix:path=") + runtime + "/bus";
  }
  return {};
}

// Whether the portal runs now. The question goes to the bus daemon, never to the
// portal's name, which D-Bus activation would start.
bool portalRunning(const std::string& address) {
  namespace sdbus = internal::sdbus;
  if (sdbus::Load() == nullptr) return false;
  sd_bus* raw = nullptr;
  if (sdbus::Bus().sd_bus_new(&raw) < 0) return false;
  sdbus::BusPtr bus(raw);
  // Address and client mode must be set before the bus starts; client mode makes sd-bus say Hello,
  // which a message bus demands before other calls.
  if (sdbus::Bus().sd_bus_set_address(raw, address.c_str()) < 0 || sdbus::Bus().sd_bus_set_bus_client(raw, 1) < 0 ||
      sdbus::Bus().sd_bus_start(raw) < 0) {
    return false;
  }
  sd_bus_message* call = nullptr;
  if (sdbus::Bus().sd_bus_message_new_method_call(raw, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner") < 0) {
    return false;
  }
  sdbus::MessagePtr question(call);
  if (sdbus::Bus().sd_bus_message_append(call, "s", kPortalName) < 0) return false;
  sd_bus_message* rawAnswer = nullptr;
  if (int r = sdbus::Bus().sd_bus_call(raw, call, kOwnerQuestionMicroseconds, nullptr, &rawAnswer); r < 0) {
    internal::log::Printf("input method not used: the session bus did not say whether {} runs: {}", kPortalName,
                          std::strerror(-r));
    return false;
  }
  sdbus::MessagePtr answer(rawAnswer);
  // sd-bus stores a D-Bus boolean as an int, so a bool here would be overrun.
  int owned = 0;
  return sdbus::Bus().sd_bus_message_read(rawAnswer, "b", &owned) >= 0 && owned != 0;
}

}  // namespace

std::optional<AddressFile> ParseAddressFile(std::string_view text) {
  AddressFile file;
  bool havePid = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view addressKey = "IBUS_ADDRESS=";
    constexpr std::string_view pidKey = "IBUS_DAEMON_PID=";
    // Only the key is cut off, since the address has '=' signs of its own, as in
    // unix:path=/tmp/bus. A repeated key replaces the earlier value.
    if (line.starts_with(addressKey)) {
      file.address = std::string(line.substr(addressKey.size()));
    } else if (line.starts_with(pidKey)) {
      const std::string_view digits = line.substr(pidKey.size());
      const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), file.pid);
      // The digits must reach the end of the line, so 123x is refused. A pid of 0 or below must
      // not get through: kill would then address a group of processes instead of one daemon.
      havePid = error == std::errc() && at == digits.data() + digits.size() && file.pid > 0;
    }
  }
  if (file.address.empty() || !havePid) return std::nullopt;
  return file;
}

std::string AddressFilePath(const GetEnv& getEnv, std::string_view machineID) {
  if (const char* path = getEnv("IBUS_ADDRESS_FILE"); path != nullptr && *path != '\0') return path;
  std::string configHome;
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  if (const char* xdg = getEnv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    configHome = xdg;
  } else if (const char* home = getEnv("HOME"); home != nullptr && *home != '\0') {
    configHome = std::string(home) + "/.config";
  } else {
    return {};
  }
  // "host:number.screen" on X; a Wayland socket's name is the display part as it is.
  std::string host = "unix";
  std::string number = "0";
  if (const char* wayland = getEnv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland != '\0') {
    number = wayland;
  } else if (const char* display = getEnv("DISPLAY"); display != nullptr && *display != '\0') {
    const std::string_view name = display;
    const auto colon = name.rfind(':');
    if (colon != std::string_view::npos) {
      // Display :1.0 keeps host unix and gives number 1; far:10.0 gives far and 10.
      if (colon > 0) host = std::string(name.substr(0, colon));
      const std::string_view rest = name.substr(colon + 1);
      number = std::string(rest.substr(0, rest.find('.')));
    }
  }
  return configHome + "/ibus/bus/" + std::string(machineID) + "-" + host + "-" + number;
}

std::optional<std::string> FindAddress() {
  // No pid comes with this address, so the liveness test below does not apply to it.
  if (const char* address = std::getenv("IBUS_ADDRESS"); address != nullptr && *address != '\0') return address;
  const std::string id = machineID();
  if (id.empty()) return std::nullopt;
  const std::string path = AddressFilePath([](const char* name) { return std::getenv(name); }, id);
  if (path.empty()) return std::nullopt;
  // The kill below uses signal 0, which sends nothing and only tests whether the pid exists.
  std::optional<AddressFile> file = ParseAddressFile(readFile(path));
  // A file left behind by a daemon that has gone names nobody; EPERM means alive, another user's.
  if (!file || (::kill(file->pid, 0) != 0 && errno != EPERM)) return std::nullopt;
  return std::move(file->address);
}

std::optional<Endpoint> FindEndpoint() {
  // A sandbox without a running portal yields no endpoint; there is no fallback to FindAddress.
  if (inSandbox()) {
    std::string address = sessionBusAddress();
    if (address.empty() || !portalRunning(address)) return std::nullopt;
    return Endpoint{std::move(address), true};
  }
  std::optional<std::string> address = FindAddress();
  if (!address) return std::nullopt;
  return Endpoint{std::move(*address), false};
}

}  // namespace tarnwick::ime

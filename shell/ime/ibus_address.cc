#include "shell/ime/ibus_address.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnwick::ime {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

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
    if (line.starts_with(addressKey)) {
      file.address = std::string(line.substr(addressKey.size()));
    } else if (line.starts_with(pidKey)) {
      const std::string_view digits = line.substr(pidKey.size());
      const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), file.pid);
      havePid = error == std::errc() && at == digits.data() + digits.size() && file.pid > 0;
    }
  }
  if (file.address.empty() || !havePid) return std::nullopt;
  return file;
}

std::string AddressFilePath(const GetEnv& getEnv, std::string_view machineID) {
  if (const char* path = getEnv("IBUS_ADDRESS_FILE"); path != nullptr && *path != '\0') return path;
  std::string configHome;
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
      if (colon > 0) host = std::string(name.substr(0, colon));
      const std::string_view rest = name.substr(colon + 1);
      number = std::string(rest.substr(0, rest.find('.')));
    }
  }
  return configHome + "/ibus/bus/" + std::string(machineID) + "-" + host + "-" + number;
}

std::optional<std::string> FindAddress() {
  if (const char* address = std::getenv("IBUS_ADDRESS"); address != nullptr && *address != '\0') return address;
  const std::string id = machineID();
  if (id.empty()) return std::nullopt;
  const std::string path = AddressFilePath([](const char* name) { return std::getenv(name); }, id);
  if (path.empty()) return std::nullopt;
  std::optional<AddressFile> file = ParseAddressFile(readFile(path));
  // A file left behind by a daemon that has gone names nobody; EPERM means alive, another user's.
  if (!file || (::kill(file->pid, 0) != 0 && errno != EPERM)) return std::nullopt;
  return std::move(file->address);
}

}  // namespace tarnwick::ime

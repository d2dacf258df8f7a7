// Where the input method's bus is, found without starting anything: ibus-daemon
// (and Fcitx5, which stands in for it) writes its bus address into a file per
// display, and an address in IBUS_ADDRESS overrides the file. Asking the session
// bus instead would start ibus-daemon through D-Bus activation on a desktop that
// runs no input method at all. Inside a sandbox the method's own bus is out of
// reach; its portal on the session bus relays one input context instead.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::ime {

// The two lines of an address file that matter.
struct AddressFile {
  std::string address;
  pid_t pid = 0;
};

// The file's IBUS_ADDRESS and IBUS_DAEMON_PID; none when either is missing or
// the pid is not a positive number. Comment lines start with '#'.
std::optional<AddressFile> ParseAddressFile(std::string_view text);

// Reads an environment variable; null when unset.
using GetEnv = std::function<const char*(const char* name)>;

// The path of the address file for the display in the environment:
// IBUS_ADDRESS_FILE, else <config home>/ibus/bus/<machine id>-<host>-<display number>,
// as the daemon names it. Empty when neither a config home nor HOME is known.
std::string AddressFilePath(const GetEnv& getEnv, std::string_view machineID);

// The bus address of the running input method: IBUS_ADDRESS as it is, or the
// address file's when the daemon it names is alive. None when no input method
// runs. Reads the process's environment and files; never blocks on a peer.
std::optional<std::string> FindAddress();

// Where the input method is reached.
struct Endpoint {
  // The bus to connect to.
  std::string address;
  // Through the portal on that (session) bus rather than the method itself.
  bool portal = false;
};

// Inside a sandbox (/.flatpak-info exists, or IBUS_USE_PORTAL asks for it, as
// libibus decides) the portal, when its name has an owner on the session bus:
// a blocking question to the bus daemon, bounded, that starts nothing. Outside
// one, FindAddress's bus.
std::optional<Endpoint> FindEndpoint();

}  // namespace tarnwick::ime

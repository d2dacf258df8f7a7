/*
 * Checks how the IBus address is found without touching the disk or the process's environment. One
 * table feeds file texts to ParseAddressFile, the other feeds made-up variables to AddressFilePath
 * and compares the path it builds.
 */
#include "shell/ime/ibus_address.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tarnwick::ime {
namespace {

TEST(IBusAddressTest, TheAddressFileGivesAddressAndPidOrNothing) {
  struct fileCase {
    const char* name;
    const char* text;
    std::optional<std::pair<std::string, pid_t>> parsed;
  };
  // Address and pid count only together, so a file with one of them gives nothing. The CR must be
  // cut from both values, or "7\r" would be no number. The twenty-digit pid exceeds even 64 bits
  // and must be refused, not wrapped.
  const fileCase cases[] = {
      {"as the daemon writes it",
       "# This file is created by ibus-daemon, please do not modify it.\n"
       "# This file allows processes on the machine to find the\n"
       "IBUS_ADDRESS=unix:abstract=/home/u/.cache/ibus/dbus-Xq3,guid=8f\n"
       "IBUS_DAEMON_PID=4242\n",
       std::pair<std::string, pid_t>{"unix:abstract=/home/u/.cache/ibus/dbus-Xq3,guid=8f", 4242}},
      {"Fcitx5's, with CR line ends",
       "IBUS_ADDRESS=unix:path=/run/user/1/bus,fcitx_random_string=ab\r\nIBUS_DAEMON_PID=7\r\n",
       std::pair<std::string, pid_t>{"unix:path=/run/user/1/bus,fcitx_random_string=ab", 7}},
      {"no pid", "IBUS_ADDRESS=unix:path=/x\n", std::nullopt},
      {"no address", "IBUS_DAEMON_PID=7\n", std::nullopt},
      {"a pid that is no number", "IBUS_ADDRESS=unix:path=/x\nIBUS_DAEMON_PID=7x\n", std::nullopt},
      {"a pid of 0 (kill would test the whole group)", "IBUS_ADDRESS=unix:path=/x\nIBUS_DAEMON_PID=0\n", std::nullopt},
      {"a pid past pid_t", "IBUS_ADDRESS=unix:path=/x\nIBUS_DAEMON_PID=99999999999999999999\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const fileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<AddressFile> file = ParseAddressFile(c.text);
    // An assertion, because the lines below dereference both optionals: a mismatch ends the test
    // here.
    ASSERT_EQ(file.has_value(), c.parsed.has_value());
    if (!file) continue;
    EXPECT_EQ(file->address, c.parsed->first);
    EXPECT_EQ(file->pid, c.parsed->second);
  }
}

TEST(IBusAddressTest, TheFileIsNamedByMachineHostAndDisplayNumber) {
  struct pathCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::string path;
  };
  // For ":1.0" the empty host becomes "unix" and the screen ".0" is dropped, giving "m-unix-1". A
  // Wayland display goes in by its whole name. An empty path means that no place for the file is
  // known.
  const pathCase cases[] = {
      {"a local display with a screen", {{"HOME", "/h"}, {"DISPLAY", ":1.0"}}, "/h/.config/ibus/bus/m-unix-1"},
      {"a remote host", {{"HOME", "/h"}, {"DISPLAY", "box:12"}}, "/h/.config/ibus/bus/m-box-12"},
      {"no display", {{"HOME", "/h"}}, "/h/.config/ibus/bus/m-unix-0"},
      {"the config home", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"DISPLAY", ":0"}}, "/c/ibus/bus/m-unix-0"},
      {"a relative config home is ignored",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}, {"DISPLAY", ":0"}},
       "/h/.config/ibus/bus/m-unix-0"},
      {"Wayland first",
       {{"HOME", "/h"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       "/h/.config/ibus/bus/m-unix-wayland-0"},
      {"the file named outright", {{"HOME", "/h"}, {"IBUS_ADDRESS_FILE", "/f"}}, "/f"},
      {"no home at all", {{"DISPLAY", ":0"}}, ""},
  };
  for (const pathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Like getenv, gives null for an unset variable; the pointer is into the row's own map, which
    // outlives the call.
    const auto getEnv = [&](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(AddressFilePath(getEnv, "m"), c.path);
  }
}

}  // namespace
}  // namespace tarnwick::ime

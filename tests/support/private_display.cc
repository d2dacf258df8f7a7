/*
 * Spawns Xvfb with the write end of a pipe as its descriptor 3, waits for the display number the
 * server picks to come back through that pipe, and exports it as DISPLAY; the destructor
 * terminates and reaps the server.
 */
#include "tests/support/private_display.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace tarnwick::support {

std::string PrivateDisplay::Start(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Close the read end first: it may be descriptor 3 itself.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                        screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr};
  int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed, the read below meets end of file if Xvfb exits without writing, instead
  // of waiting out the timeout.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    pid_ = -1;
    return "Xvfb cannot be started";
  }
  std::string number;
  pollfd readable{.fd = fds[0], .events = POLLIN, .revents = 0};
  char c = 0;
  while (poll(&readable, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return "Xvfb gave no display number";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("EGL_PLATFORM");
  return "";
}

PrivateDisplay::~PrivateDisplay() {
  // kill with a pid of -1 would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace tarnwick::support

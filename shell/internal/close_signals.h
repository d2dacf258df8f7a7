// SIGTERM, SIGINT and SIGHUP close the app in order, as a window-manager close
// does: a logout or `systemctl stop` then shuts the engine down and tears the
// plugins down instead of killing the process where it stands.
//
// The handler only records the first signal and writes a byte to a pipe that
// the main loop watches; everything else happens on the main thread. A second
// signal while the first is being handled ends the process at once with status
// 128 + its number, for a user who asks twice. SIGPIPE is ignored for the whole
// process, so a standard output whose reader has gone fails writes instead of
// killing the app.
//
// Thread rules: Install and the guard's destruction on the main thread; the
// handlers run on whichever thread the signal reaches.
#pragma once

#include <memory>

#include "shell/plugin/errors.h"

namespace tarnwick::internal::close_signals {

// Puts the earlier handlers of the three signals back when destroyed.
class Installed {
 public:
  Installed() = default;
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  // Readable once a signal has come; read it empty with Drain.
  int Fd() const;
  void Drain() const;
};

// Installs the handlers. Fails when the pipe cannot be made; the signals then
// keep their earlier handlers.
Expected<std::unique_ptr<Installed>> Install();

// The first of the three signals received since Install, or 0. Any thread.
int Received();

// The signal's name: "SIGTERM" and so on.
const char* Name(int signal);

// After the close that a SIGINT asked for: raises it again with the handler
// that was there before Install (the default one ends the process by the
// signal), so that the shell that started the app sees it was interrupted.
void RaiseAgainIfInterrupted();

}  // namespace tarnwick::internal::close_signals

// A test application: the shell with its frame pacing chosen by the
// environment, so end-to-end tests and the benchmark can run each kind.
//
// VSYNC_APP_PACING: "vblank" (the default), "timer" (a timer at the display's
// rate), or "engine" (no vsync callback: the engine paces itself).
#include <cstdlib>
#include <string>

#include "shell/application.h"
#include "shell/internal/log.h"
#include "shell/option.h"

int main() {
  const char* chosen = std::getenv("VSYNC_APP_PACING");
  const std::string pacing = chosen != nullptr ? chosen : "vblank";
  tarnwick::framePacing value = tarnwick::FramePacingVblank;
  if (pacing == "timer") {
    value = tarnwick::FramePacingTimer;
  } else if (pacing == "engine") {
    value = tarnwick::FramePacingEngine;
  } else if (pacing != "vblank") {
    tarnwick::internal::log::Line("vsync_app: unknown VSYNC_APP_PACING " + pacing);
    return 2;
  }
  if (tarnwick::Error error = tarnwick::Run({tarnwick::FramePacing(value)})) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  return 0;
}

// A private Xvfb for the unit tests that need a real X server (GLFW windows,
// their OpenGL contexts): started with -displayfd, so it never collides with
// another server on the machine, and killed by its pid when this object goes.
//
// Thread rules: the test's main thread. Start points this process's DISPLAY at
// the server and clears the variables that would send GLFW or EGL elsewhere.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarnwick::support {

class PrivateDisplay {
 public:
  PrivateDisplay() = default;
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  ~PrivateDisplay();

  // One screen of the given size at depth 24; empty on success, else why not.
  std::string Start(const std::string& screen = "1920x1080x24");

 private:
  pid_t pid_ = -1;
};

}  // namespace tarnwick::support

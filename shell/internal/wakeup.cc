#include "shell/internal/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "shell/internal/main_thread.h"

namespace tarnwick::internal::wakeup {
namespace {

// Made on first use and kept open for the rest of the process: see the header.
int counter() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

}  // namespace

bool Available() {
  return counter() >= 0;
}

void Signal() {
  const uint64_t one = 1;
  // A write fails only when the counter would overflow, and so high a count wakes the wait already.
  static_cast<void>(write(counter(), &one, sizeof one));
}

int Descriptor() {
  return counter();
}

void Clear() {
  assertMainThread();
  uint64_t signals = 0;
  // Reading resets the counter; a counter with nothing in it fails the read (it does not block).
  static_cast<void>(read(counter(), &signals, sizeof signals));
}

}  // namespace tarnwick::internal::wakeup

#include "shell/internal/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

#include "shell/internal/main_thread.h"

namespace tarnwick::internal::wakeup {
namespace {

// Made on first use and kept open for the rest of the process: see the header.
int counter() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

timespec asTimespec(double seconds) {
  if (!(seconds > 0)) return {0, 0};
  const double whole = std::floor(seconds);
  const long nanos = std::lround((seconds - whole) * 1e9);
  if (nanos >= 1'000'000'000L) return {static_cast<time_t>(whole) + 1, 0};
  return {static_cast<time_t>(whole), nanos};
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

bool Wait(int connection, double timeoutSeconds, std::span<pollfd> also) {
  assertMainThread();
  const timespec timeout = asTimespec(timeoutSeconds);
  for (pollfd& extra : also) extra.revents = 0;
  if (!also.empty()) {
    // The descriptors of another library's loop wait beside the loop's own two.
    std::vector<pollfd> all{{connection, POLLIN, 0}, {counter(), POLLIN, 0}};
    all.insert(all.end(), also.begin(), also.end());
    const int ready = ppoll(all.data(), all.size(), &timeout, nullptr);
    if (ready <= 0) return false;
    for (size_t i = 0; i < also.size(); ++i) also[i].revents = all[i + 2].revents;
    if (all[1].revents != 0) {
      uint64_t signals = 0;
      static_cast<void>(read(counter(), &signals, sizeof signals));
    }
    return all[0].revents != 0;
  }
  pollfd watched[] = {{connection, POLLIN, 0}, {counter(), POLLIN, 0}};
  // A time-out, or a signal handler that interrupted the wait: the caller's next pass waits again.
  if (ppoll(watched, 2, &timeout, nullptr) <= 0) return false;
  if (watched[1].revents != 0) {
    uint64_t signals = 0;
    // Reading resets the counter: every signal given so far has ended this one wait.
    static_cast<void>(read(counter(), &signals, sizeof signals));
  }
  return watched[0].revents != 0;
}

}  // namespace tarnwick::internal::wakeup

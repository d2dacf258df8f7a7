#include "shell/internal/close_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "shell/internal/main_thread.h"

namespace tarnwick::internal::close_signals {
namespace {

constexpr std::array kSignals = {SIGTERM, SIGINT, SIGHUP};

// Read in the handler: lock-free atomics are safe to use there.
std::atomic<int> received{0};
std::atomic<int> pipeWrite{-1};
int pipeRead = -1;
std::array<struct sigaction, kSignals.size()> earlier{};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int signal) {
  int expected = 0;
  if (!received.compare_exchange_strong(expected, signal)) _exit(128 + signal);
  const int saved = errno;
  const char byte = 1;
  // A full pipe holds a byte already, which is all the loop needs.
  static_cast<void>(write(pipeWrite.load(), &byte, 1));
  errno = saved;
}

}  // namespace

Expected<std::unique_ptr<Installed>> Install() {
  assertMainThread();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Fail(std::string("the pipe for closing on signals: ") + std::strerror(errno));
  }
  pipeRead = ends[0];
  pipeWrite = ends[1];
  received = 0;
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the loop learns of the signal through the pipe.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &earlier[i]);
  return std::make_unique<Installed>();
}

Installed::~Installed() {
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &earlier[i], nullptr);
  // The handlers are gone, so nothing writes to the pipe any more.
  close(pipeWrite.exchange(-1));
  close(pipeRead);
  pipeRead = -1;
}

int Installed::Fd() const {
  return pipeRead;
}

void Installed::Drain() const {
  std::array<char, 16> bytes{};
  while (read(pipeRead, bytes.data(), bytes.size()) > 0) {
  }
}

int Received() {
  return received.load();
}

const char* Name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void RaiseAgainIfInterrupted() {
  if (received.load() == SIGINT) std::raise(SIGINT);
}

}  // namespace tarnwick::internal::close_signals

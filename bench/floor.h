// The floor the shell's wake-ups are measured against, and the rounds both
// sides are timed in: a peer thread starts each round and blocks on its answer
// while the main thread makes passes. The floor is a bare GLFW ping-pong, in
// which the peer ends the main thread's glfwWaitEventsTimeout with
// glfwPostEmptyEvent and is answered through a condition variable.
//
// Thread rules: WindowSystem, runRounds, timeRounds and glfwPingPong on the
// main thread, the one that initialised GLFW; Signal from any thread.
#pragma once

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/loop/event_loop.h"

namespace tarnwick::bench {

using steady = std::chrono::steady_clock;
using micros = std::chrono::duration<double, std::micro>;

// GLFW with one hidden window without a context, so that the waits see a window
// system like the shell's; terminated when this goes.
class WindowSystem {
 public:
  explicit WindowSystem(const char* benchName) {
    if (!glfwInit()) {
      std::fprintf(stderr, "%s: GLFW could not initialise (no display?)\n", benchName);
      return;
    }
    initialised_ = true;
    // The shell's wake-up reaches GLFW only while open, as the application opens it.
    openEmptyEvents();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    window_ = glfwCreateWindow(64, 64, benchName, nullptr, nullptr);
  }
  ~WindowSystem() {
    if (window_ != nullptr) glfwDestroyWindow(window_);
    if (!initialised_) return;
    closeEmptyEvents();
    glfwTerminate();
  }
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  bool Initialised() const { return initialised_; }

 private:
  bool initialised_ = false;
  GLFWwindow* window_ = nullptr;
};

// Registers a benchmark that runs its measurement once and sets its own time,
// reported in microseconds.
template <class Measure>
void registerMeasured(const char* name, Measure measure) {
  benchmark::RegisterBenchmark(name, measure)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
}

// The answer a peer thread blocks on: the second hop of every round.
class Signal {
 public:
  void Give() {
    std::lock_guard lock(mutex_);
    given_ = true;
    changed_.notify_one();
  }
  void Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return given_; });
    given_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool given_ = false;
};

// Runs round(0) .. round(rounds - 1) on a peer thread while the calling (main)
// thread runs pass() until the peer is done. The peer's last act wakes the main
// thread, so the final pass does not sit out its time-out.
template <class Round, class Pass>
void runRounds(int rounds, Round round, Pass pass) {
  std::atomic<bool> done = false;
  std::thread peer([&] {
    for (int i = 0; i < rounds; ++i) round(i);
    done = true;
    glfwPostEmptyEvent();
  });
  while (!done) pass();
  peer.join();
}

// As runRounds, timing each round on the peer: microseconds per round, the
// first warmUp rounds left out.
template <class Round, class Pass>
std::vector<double> timeRounds(int warmUp, int rounds, Round round, Pass pass) {
  std::vector<double> samples;
  runRounds(
      warmUp + rounds,
      [&](int i) {
        auto start = steady::now();
        round(i);
        if (i >= warmUp) samples.push_back(micros(steady::now() - start).count());
      },
      pass);
  return samples;
}

struct PingPong {
  std::vector<double> roundTrip;  // from the post to the answer reaching the peer
  std::vector<double> oneWay;     // from the post to the end of the main thread's wait
};

// The bare GLFW ping-pong, in microseconds, the first warmUp rounds left out.
inline PingPong glfwPingPong(int warmUp, int rounds) {
  PingPong floor;
  Signal answered;
  steady::time_point posted;  // written before `woken` is set, read after it is seen
  std::atomic<bool> woken = false;
  std::atomic<int> round = 0;
  floor.roundTrip = timeRounds(
      warmUp, rounds,
      [&](int i) {
        round = i;
        posted = steady::now();
        woken = true;
        glfwPostEmptyEvent();
        answered.Take();
      },
      [&] {
        glfwWaitEventsTimeout(0.025);
        if (woken.exchange(false)) {
          if (round >= warmUp) floor.oneWay.push_back(micros(steady::now() - posted).count());
          answered.Give();
        }
      });
  return floor;
}

// The sample at fraction p (0 to 1) of the sorted samples; p = 0.5 is the median.
inline double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  size_t at = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
  return samples[at];
}

}  // namespace tarnwick::bench

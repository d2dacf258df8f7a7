// How quickly the event loop starts engine tasks on the main thread.
//
// 1. A task an engine thread posts for "now": from PostTask on that thread to
//    the task starting on the main thread, which waits for window events
//    through WaitForEvents, as the shell's main loop does. The floor of the same
//    run is a bare GLFW one-way wake-up: half the round trip of a ping-pong in
//    which a second thread ends the main thread's glfwWaitEventsTimeout with
//    glfwPostEmptyEvent and is answered through a condition variable.
// 2. A task posted for 5 ms ahead: how late after its time it starts.
//
// Needs a display (Xvfb will do). Prints medians, the 99th percentile and ratios.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "bench/floor.h"
#include "shell/internal/tasker.h"
#include "shell/loop/event_loop.h"

namespace tarnwick {
namespace {

using bench::micros;
using bench::percentile;
using bench::runRounds;
using bench::Signal;
using bench::steady;

constexpr int kWarmUp = 50;
constexpr int kWakeUps = 400;
constexpr int kTimers = 250;
constexpr auto kTimerDelay = std::chrono::milliseconds(5);

// The passes of the shell's main loop: the due tasks, the four tasker drains
// (empty here) and the wait on the wake-up and the X connection.
class MainLoop {
 public:
  explicit MainLoop(std::function<Error(const FlutterTask&)> onExpiredTask)
      : loop_(newEventLoop(postEmptyEvent, std::move(onExpiredTask))) {
    for (internal::tasker::Tasker* tasker : {&windowPosition_, &messenger_, &textures_, &settings_}) {
      loop_->AddTasker(*tasker);
    }
    wait_ = watchWindowSystem(*loop_, {});
  }

  void Pass() { loop_->WaitForEvents(wait_); }
  EventLoop& Loop() { return *loop_; }

 private:
  internal::tasker::Tasker windowPosition_, messenger_, textures_, settings_;
  std::unique_ptr<EventLoop> loop_;
  EventLoop::WaitFunc wait_;
};

// The bare GLFW wake-up, in microseconds: half of each ping-pong round trip
// (the floor), and the one-way time from glfwPostEmptyEvent to the end of the
// wait measured directly (for comparison).
struct Floor {
  std::vector<double> halfRoundTrip, oneWay;
};
Floor glfwOneWayFloor() {
  bench::PingPong pingPong = bench::glfwPingPong(kWarmUp, kWakeUps);
  Floor floor{.halfRoundTrip = std::move(pingPong.roundTrip), .oneWay = std::move(pingPong.oneWay)};
  for (double& sample : floor.halfRoundTrip) sample /= 2;
  return floor;
}

// From PostTask on the peer thread to the task starting on the main thread, in microseconds.
std::vector<double> taskWakeUp() {
  std::vector<double> samples;
  Signal answered;
  steady::time_point posted;  // written by the peer before PostTask, read by the task after
  std::atomic<int> round = 0;
  MainLoop main([&](const FlutterTask&) {
    double took = micros(steady::now() - posted).count();
    if (round >= kWarmUp) samples.push_back(took);
    answered.Give();
    return Error();
  });
  runRounds(
      kWarmUp + kWakeUps,
      [&](int i) {
        round = i;
        posted = steady::now();
        main.Loop().PostTask(FlutterTask{nullptr, static_cast<uint64_t>(i)}, FlutterEngineGetCurrentTime());
        answered.Take();
      },
      [&] { main.Pass(); });
  return samples;
}

// How late a task posted 5 ms ahead starts after its time, in microseconds.
std::vector<double> timerLateness() {
  std::vector<double> samples;
  Signal answered;
  steady::time_point due;
  MainLoop main([&](const FlutterTask&) {
    samples.push_back(micros(steady::now() - due).count());
    answered.Give();
    return Error();
  });
  runRounds(
      kTimers,
      [&](int i) {
        uint64_t target = FlutterEngineGetCurrentTime() + std::chrono::nanoseconds(kTimerDelay).count();
        due = steady::now() + kTimerDelay;
        main.Loop().PostTask(FlutterTask{nullptr, static_cast<uint64_t>(i)}, target);
        answered.Take();
      },
      [&] { main.Pass(); });
  return samples;
}

std::vector<double> floorSamples, directFloorSamples, wakeSamples, latenessSamples;

void append(std::vector<double>& into, const std::vector<double>& samples) {
  into.insert(into.end(), samples.begin(), samples.end());
}

void BM_GlfwOneWayFloor(benchmark::State& state) {
  for (auto _ : state) {
    Floor floor = glfwOneWayFloor();
    append(floorSamples, floor.halfRoundTrip);
    append(directFloorSamples, floor.oneWay);
    state.SetIterationTime(percentile(floor.halfRoundTrip, 0.5) / 1e6);
  }
}

template <std::vector<double> (*Measure)(), std::vector<double>* Into>
void collect(benchmark::State& state) {
  for (auto _ : state) {
    auto samples = Measure();
    append(*Into, samples);
    state.SetIterationTime(percentile(samples, 0.5) / 1e6);
  }
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  {
    bench::WindowSystem windowSystem("event_loop_bench");
    if (!windowSystem.Initialised()) return 1;
    // Alternating floor and task in rounds spreads any drift of the machine over both.
    for (int round = 0; round < 5; ++round) {
      bench::registerMeasured("BM_GlfwOneWayFloor", BM_GlfwOneWayFloor);
      bench::registerMeasured("BM_TaskWakeUp", collect<taskWakeUp, &wakeSamples>);
    }
    for (int round = 0; round < 2; ++round) {
      bench::registerMeasured("BM_TimerLateness5ms", collect<timerLateness, &latenessSamples>);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }

  if (!floorSamples.empty() && !wakeSamples.empty()) {
    double floor = percentile(floorSamples, 0.5);
    double wake = percentile(wakeSamples, 0.5);
    std::fputs(fmt::format("event loop task for now: median {:.1f} us (p99 {:.1f}), GLFW one-way floor (half a "
                           "ping-pong) {:.1f} us (p99 {:.1f}), ratio {:.2f} (target <= 1.50)\n",
                           wake, percentile(wakeSamples, 0.99), floor, percentile(floorSamples, 0.99), wake / floor)
                   .c_str(),
               stdout);
    if (!directFloorSamples.empty()) {
      double direct = percentile(directFloorSamples, 0.5);
      std::fputs(fmt::format("  for comparison: GLFW one-way wake-up measured directly {:.1f} us; the task's "
                             "median is {:.2f} times that\n",
                             direct, wake / direct)
                     .c_str(),
                 stdout);
    }
  }
  if (!latenessSamples.empty()) {
    double p99 = percentile(latenessSamples, 0.99);
    std::fputs(fmt::format("event loop task due in 5 ms: late by median {:.1f} us, p99 {:.1f} us, max {:.1f} us; "
                           "p99 ratio to the 1 ms limit {:.2f} (target <= 1.00)\n",
                           percentile(latenessSamples, 0.5), p99, percentile(latenessSamples, 1.0), p99 / 1000.0)
                   .c_str(),
               stdout);
  }
  return 0;
}

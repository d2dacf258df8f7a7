// The round trip of a small platform message: from an engine thread through the
// event loop to a handler on the main thread, and its reply back through the
// messenger's tasker to that engine thread. Measured against the floor of the
// same run: a bare GLFW ping-pong, where a second thread wakes the main thread
// out of glfwWaitEventsTimeout with glfwPostEmptyEvent and is answered.
//
// Needs a display (Xvfb will do). Prints both medians and their ratio.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/embedder/embedder.h"
#include "shell/event_loop.h"
#include "shell/messenger.h"

namespace tarnwick {
namespace {

using steady = std::chrono::steady_clock;

constexpr int kWarmUp = 50;
constexpr int kRoundTrips = 400;

// The answer a waiting thread blocks on: the second hop of every round trip.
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

// Times rounds of work that a peer thread starts and waits on, while the calling
// (main) thread runs `pass` until the peer is done. Gives microseconds per round.
template <class Round, class Pass>
std::vector<double> timeRounds(Round round, Pass pass) {
  std::vector<double> samples;
  std::atomic<bool> done = false;
  std::thread peer([&] {
    for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
      auto start = steady::now();
      round();
      std::chrono::duration<double, std::micro> took = steady::now() - start;
      if (i >= kWarmUp) samples.push_back(took.count());
    }
    done = true;
    glfwPostEmptyEvent();
  });
  while (!done) pass();
  peer.join();
  return samples;
}

std::vector<double> glfwPingPong() {
  Signal answered;
  std::atomic<bool> woken = false;
  return timeRounds(
      [&] {
        woken = true;
        glfwPostEmptyEvent();
        answered.Take();
      },
      [&] {
        glfwWaitEventsTimeout(0.025);
        if (woken.exchange(false)) answered.Give();
      });
}

// The engine side of the round trip: a reply reaching the engine answers the engine thread.
class EchoEngine : public embedder::FlutterEngine {
 public:
  Error SendPlatformMessageResponse(embedder::PlatformMessageResponseHandle, std::span<const uint8_t>) override {
    replied.Give();
    return {};
  }
  Signal replied;
};

std::vector<double> messengerRoundTrip() {
  EchoEngine engine;
  Messenger messenger(engine);
  constexpr std::string_view kCall = R"({"method":"Clipboard.hasStrings","args":"text/plain"})";
  messenger.SetChannelHandler("bench/echo", [](plugin::Bytes message, std::shared_ptr<plugin::ResponseSender> sender) {
    sender->Send(std::move(message));
    return Error();
  });
  // As the engine does inside RunTask: the task delivers the message on the main thread.
  auto loop = newEventLoop(postEmptyEvent, [&](const FlutterTask&) {
    messenger.handlePlatformMessage(std::make_shared<const embedder::PlatformMessage>(
        embedder::PlatformMessage{"bench/echo", {kCall.begin(), kCall.end()}, 1}));
    return Error();
  });
  engine.TaskRunnerRunOnCurrentThread = [&loop] { return loop->RunOnCurrentThread(); };

  uint64_t taskNumber = 0;
  return timeRounds(
      [&] {
        loop->PostTask(FlutterTask{nullptr, ++taskNumber}, FlutterEngineGetCurrentTime());
        engine.replied.Take();
      },
      [&] {
        loop->WaitForEvents([](double timeout) { glfwWaitEventsTimeout(timeout); });
        messenger.EngineTasker().ExecuteTasks();
      });
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::vector<double> floorSamples;
std::vector<double> messengerSamples;

// Alternating the two in rounds spreads any drift of the machine over both.
void BM_GlfwPingPongFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto samples = glfwPingPong();
    floorSamples.insert(floorSamples.end(), samples.begin(), samples.end());
    state.SetIterationTime(median(samples) / 1e6);
  }
}
void BM_MessengerRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto samples = messengerRoundTrip();
    messengerSamples.insert(messengerSamples.end(), samples.begin(), samples.end());
    state.SetIterationTime(median(samples) / 1e6);
  }
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  if (!glfwInit()) {
    std::fputs("messenger_bench: GLFW could not initialise (no display?)\n", stderr);
    return 1;
  }
  // A hidden window without a context, so the waits see a window system like the shell's.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* window = glfwCreateWindow(64, 64, "messenger_bench", nullptr, nullptr);

  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("BM_GlfwPingPongFloor", tarnwick::BM_GlfwPingPongFloor)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_MessengerRoundTrip", tarnwick::BM_MessengerRoundTrip)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (window != nullptr) glfwDestroyWindow(window);
  glfwTerminate();

  if (tarnwick::floorSamples.empty() || tarnwick::messengerSamples.empty()) return 0;
  double floor = tarnwick::median(tarnwick::floorSamples);
  double roundTrip = tarnwick::median(tarnwick::messengerSamples);
  std::fputs(fmt::format("messenger round trip: median {:.1f} us, GLFW ping-pong floor {:.1f} us, ratio {:.2f} "
                         "(target <= 1.50)\n",
                         roundTrip, floor, roundTrip / floor)
                 .c_str(),
             stdout);
  return 0;
}

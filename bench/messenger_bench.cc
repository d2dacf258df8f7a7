// The round trip of a small platform message: from an engine thread through the
// event loop to a handler on the main thread, and its reply back through the
// messenger's tasker to that engine thread, wired as the shell wires it.
// Measured against the floor of the same run: a bare GLFW ping-pong, where a
// second thread wakes the main thread out of glfwWaitEventsTimeout with
// glfwPostEmptyEvent and is answered.
//
// Needs a display (Xvfb will do). Prints both medians and their ratio.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "bench/floor.h"
#include "shell/embedder/embedder.h"
#include "shell/loop/event_loop.h"
#include "shell/messenger.h"

namespace tarnwick {
namespace {

using bench::percentile;
using bench::Signal;

constexpr int kWarmUp = 50;
constexpr int kRoundTrips = 400;
constexpr std::string_view kCall = R"({"method":"Clipboard.hasStrings","args":"text/plain"})";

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
  uint64_t taskNumber = 0;
  std::unique_ptr<Messenger> messenger;
  // As the engine does inside RunTask: the task delivers the message on the main thread.
  auto loop = newEventLoop(postEmptyEvent, [&](const FlutterTask&) {
    messenger->handlePlatformMessage(std::make_shared<embedder::PlatformMessage>(
        embedder::PlatformMessage{"bench/echo", {kCall.begin(), kCall.end()}, 1}));
    return Error();
  });
  engine.TaskRunnerRunOnCurrentThread = [&loop] { return loop->RunOnCurrentThread(); };
  // Wired as the shell wires it: the handler replies on the main thread, which
  // marks the next wait rather than posting an empty event.
  messenger = std::make_unique<Messenger>(engine, [&loop] { loop->Wake(); });
  loop->AddTasker(messenger->EngineTasker());
  const EventLoop::WaitFunc wait = watchWindowSystem(*loop, {});
  messenger->SetChannelHandler("bench/echo", [](plugin::Bytes message, std::shared_ptr<plugin::ResponseSender> sender) {
    sender->Send(std::move(message));
    return Error();
  });

  return bench::timeRounds(
      kWarmUp, kRoundTrips,
      [&](int) {
        loop->PostTask(FlutterTask{nullptr, ++taskNumber}, FlutterEngineGetCurrentTime());
        engine.replied.Take();
      },
      [&] {
        // The shell's pass: the messenger's queue drained right after the due tasks,
        // then the wait, where a zero time-out (a wake-up the drain has not served) polls.
        loop->WaitForEvents(wait);
      });
}

std::vector<double> floorSamples;
std::vector<double> messengerSamples;

// Alternating the two in rounds spreads any drift of the machine over both.
void BM_GlfwPingPongFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto samples = bench::glfwPingPong(kWarmUp, kRoundTrips).roundTrip;
    floorSamples.insert(floorSamples.end(), samples.begin(), samples.end());
    state.SetIterationTime(percentile(samples, 0.5) / 1e6);
  }
}
void BM_MessengerRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto samples = messengerRoundTrip();
    messengerSamples.insert(messengerSamples.end(), samples.begin(), samples.end());
    state.SetIterationTime(percentile(samples, 0.5) / 1e6);
  }
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  {
    tarnwick::bench::WindowSystem windowSystem("messenger_bench");
    if (!windowSystem.Initialised()) return 1;
    for (int round = 0; round < 5; ++round) {
      tarnwick::bench::registerMeasured("BM_GlfwPingPongFloor", tarnwick::BM_GlfwPingPongFloor);
      tarnwick::bench::registerMeasured("BM_MessengerRoundTrip", tarnwick::BM_MessengerRoundTrip);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }

  if (tarnwick::floorSamples.empty() || tarnwick::messengerSamples.empty()) return 0;
  double floor = tarnwick::bench::percentile(tarnwick::floorSamples, 0.5);
  double roundTrip = tarnwick::bench::percentile(tarnwick::messengerSamples, 0.5);
  std::fputs(fmt::format("messenger round trip: median {:.1f} us, GLFW ping-pong floor {:.1f} us, ratio {:.2f} "
                         "(target <= 1.50)\n",
                         roundTrip, floor, roundTrip / floor)
                 .c_str(),
             stdout);
  return 0;
}

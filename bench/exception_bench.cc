// The main thread's cost of a method call whose handler throws, judged against a
// handler that returns an error, measured in the same run. Each call is delivered
// as the engine delivers it (the messenger, the JSON method channel, a handler on
// the main thread) and its answer taken from the messenger's queue, as the main
// loop does. Both calls write one line and answer an error envelope; the throwing
// one also pays the throw, the catch and the capture of its stack trace, which
// the log's own thread names and writes meanwhile, as in a user's run.
//
// Standard output and error go to /dev/null while calls are timed (every call
// writes a line); the figures are printed afterwards. The first exception of the
// process is timed on its own: it meets the unwinder's tables cold.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bench/floor.h"
#include "shell/embedder/embedder.h"
#include "shell/internal/log.h"
#include "shell/messenger.h"
#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/method_channel.h"

namespace tarnwick {
namespace {

using bench::micros;
using bench::percentile;
using bench::steady;

constexpr int kWarmUp = 100;
constexpr int kCalls = 3000;  // of each kind
constexpr std::string_view kThrowCall = R"({"method":"throw","args":"quick"})";
constexpr std::string_view kErrorCall = R"({"method":"refuse","args":"quick"})";

// The engine side: answers reach it and are counted.
class AnsweringEngine : public embedder::FlutterEngine {
 public:
  Error SendPlatformMessageResponse(embedder::PlatformMessageResponseHandle, std::span<const uint8_t>) override {
    ++answers;
    return {};
  }
  int answers = 0;
};

// Points standard output and error at /dev/null while it lives.
class quietOutput {
 public:
  quietOutput() {
    std::fflush(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      saved_.push_back(::dup(fd));
      ::dup2(null, fd);
    }
    ::close(null);
  }
  ~quietOutput() {
    internal::log::Flush();
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      ::dup2(saved_[fd - STDOUT_FILENO], fd);
      ::close(saved_[fd - STDOUT_FILENO]);
    }
  }
  quietOutput(const quietOutput&) = delete;
  quietOutput& operator=(const quietOutput&) = delete;

 private:
  std::vector<int> saved_;
};

struct figures {
  double firstThrow = 0;
  std::vector<double> throws;
  std::vector<double> errors;
  int answers = 0;
};

figures measure() {
  AnsweringEngine engine;
  Messenger messenger(engine);
  auto channel =
      plugin::MethodChannel::NewMethodChannel(messenger, "bench/exceptions", plugin::JSONMethodCodec::Shared());
  channel->HandleFuncSync("throw", [](const plugin::Value&) -> Expected<plugin::Value> {
    throw std::runtime_error("thrown by the benchmark");
  });
  channel->HandleFuncSync(
      "refuse", [](const plugin::Value&) -> Expected<plugin::Value> { return Fail("refused by the benchmark"); });

  embedder::PlatformMessageResponseHandle handle = 0;
  // One call as the main thread pays for it: delivered, handled, its answer handed to the engine.
  auto call = [&](std::string_view text) {
    auto started = steady::now();
    messenger.handlePlatformMessage(std::make_shared<embedder::PlatformMessage>(
        embedder::PlatformMessage{"bench/exceptions", {text.begin(), text.end()}, ++handle}));
    messenger.EngineTasker().ExecuteTasks();
    return micros(steady::now() - started).count();
  };

  figures result;
  quietOutput quiet;
  // The codec, the log's writer and the messenger warm, but no exception thrown yet.
  for (int i = 0; i < kWarmUp; ++i) call(kErrorCall);
  result.firstThrow = call(kThrowCall);
  for (int i = 0; i < kWarmUp; ++i) call(kThrowCall);
  // Alternating spreads any drift of the machine over both.
  for (int i = 0; i < kCalls; ++i) {
    result.throws.push_back(call(kThrowCall));
    result.errors.push_back(call(kErrorCall));
  }
  result.answers = engine.answers;
  return result;
}

}  // namespace
}  // namespace tarnwick

int main() {
  tarnwick::figures result = tarnwick::measure();
  const int expected = 2 * (tarnwick::kWarmUp + tarnwick::kCalls) + 1;
  if (result.answers != expected) {
    std::fputs(fmt::format("exception_bench: {} of {} calls were answered\n", result.answers, expected).c_str(),
               stderr);
    return 1;
  }
  const double thrown = tarnwick::bench::percentile(result.throws, 0.5);
  const double refused = tarnwick::bench::percentile(result.errors, 0.5);
  std::fputs(fmt::format("exception: main-thread cost of a call, handler that returns an error: median {:.1f} us, "
                         "p99 {:.1f} us\n",
                         refused, tarnwick::bench::percentile(result.errors, 0.99))
                 .c_str(),
             stdout);
  std::fputs(fmt::format("exception: main-thread cost of a call, handler that throws: median {:.1f} us, p99 {:.1f} us, "
                         "first of the process {:.1f} us (target <= 1000 us)\n",
                         thrown, tarnwick::bench::percentile(result.throws, 0.99), result.firstThrow)
                 .c_str(),
             stdout);
  std::fputs(fmt::format("exception: ratio {:.2f} of the median call whose handler returns an error (target <= 10.00); "
                         "first exception {:.2f}\n",
                         thrown / refused, result.firstThrow / refused)
                 .c_str(),
             stdout);
  return 0;
}

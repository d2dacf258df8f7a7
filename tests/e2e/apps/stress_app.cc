// A test application for stress tests: the shell with one plugin that sends to the
// Dart side from many threads at once and echoes what the engine floods it with.
//
// Channels it answers (JSON method channels unless said otherwise):
//   "tarnwick_stress/control":
//     "send" (on a thread of its own), args {"threads": T, "count": N}: T threads each
//       make N sends, alternately a message on "tarnwick_stress/messages" (payload
//       "t:i", no reply) and the method call "call" [t, i] on "tarnwick_stress/dart/t",
//       whose answer must be t. Replies, when all threads are done, with
//       {"messages", "calls", "replies", "wrong", "errors", "first_error", "elapsed_us"}.
//     "sendUntilClosed" (on a thread of its own), args {"threads": T}: T threads send
//       the same way until a send fails, and the call is answered at once. After the
//       window has closed, main() reports how each of them ended.
//   "tarnwick_stress/sync": "echo" on the main thread, "tarnwick_stress/async": "echo"
//     on a thread of its own per call; both answer with their arguments.
//   "tarnwick_stress/basic": a string message channel that answers with the message.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/internal/log.h"
#include "shell/option.h"
#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/string_codec.h"

namespace {

using tarnwick::Error;
using tarnwick::Expected;
using tarnwick::plugin::BasicMessageChannel;
using tarnwick::plugin::Json;
using tarnwick::plugin::JSONMethodCodec;
using tarnwick::plugin::MethodChannel;
using tarnwick::plugin::RawJson;
using tarnwick::plugin::Value;

Json argumentsOf(const Value& args) {
  return Json::parse(args.As<RawJson>().text, nullptr, false);
}

// What one sending thread did.
struct senderTally {
  int64_t messages = 0;
  int64_t calls = 0;
  int64_t replies = 0;
  int64_t wrong = 0;
  int64_t errors = 0;
  std::string firstError;
};

// How the senders of "sendUntilClosed" ended; shared with their detached threads,
// which may outlive everything else.
struct endlessSenders {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  std::vector<std::string> endings;  // one per stopped thread: "t: sends, error"
};

class stressPlugin : public tarnwick::Plugin {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger& messenger) override {
    messenger_ = &messenger;
    control_ = MethodChannel::NewMethodChannel(messenger, "tarnwick_stress/control", JSONMethodCodec::Shared());
    control_->HandleFunc("send", [this](const Value& args) { return send(argumentsOf(args)); });
    control_->HandleFunc("sendUntilClosed", [this](const Value& args) { return sendUntilClosed(argumentsOf(args)); });

    auto echo = [](const Value& args) -> Expected<Value> { return args; };
    sync_ = MethodChannel::NewMethodChannel(messenger, "tarnwick_stress/sync", JSONMethodCodec::Shared());
    sync_->HandleFuncSync("echo", echo);
    async_ = MethodChannel::NewMethodChannel(messenger, "tarnwick_stress/async", JSONMethodCodec::Shared());
    async_->HandleFunc("echo", echo);
    basic_ = BasicMessageChannel::NewBasicMessageChannel(messenger, "tarnwick_stress/basic",
                                                         tarnwick::plugin::StringCodec::Shared());
    basic_->HandleFunc([](const Value& message) -> Expected<Value> { return message; });
    return {};
  }

  // Waits up to `patience` for every endless sender to stop and prints how each ended.
  void reportEndlessSenders(std::chrono::seconds patience) {
    std::unique_lock lock(endless_->mutex);
    if (endless_->started == 0) return;
    endless_->changed.wait_for(lock, patience,
                               [this] { return endless_->endings.size() == static_cast<size_t>(endless_->started); });
    for (const std::string& ending : endless_->endings) tarnwick::internal::log::Line("stress_app: sender " + ending);
    tarnwick::internal::log::Printf("stress_app: {} of {} senders stopped", endless_->endings.size(),
                                    endless_->started);
  }

 private:
  // One send of thread t, number i; false once a send has failed.
  static bool sendOne(tarnwick::plugin::BinaryMessenger& messenger, const std::shared_ptr<MethodChannel>& dart,
                      int64_t t, int64_t i, senderTally& tally) {
    auto fail = [&](const Error& error) {
      if (tally.errors++ == 0) tally.firstError = error.Text();
      return false;
    };
    if (i % 2 == 0) {
      std::string payload = std::to_string(t) + ":" + std::to_string(i);
      ++tally.messages;
      if (Error error =
              messenger.Send("tarnwick_stress/messages", tarnwick::plugin::Bytes(payload.begin(), payload.end()))) {
        return fail(error);
      }
      return true;
    }
    ++tally.calls;
    Expected<Value> answer = dart->InvokeMethodWithReply("call", Value(Json::array({t, i})));
    if (!answer) return fail(answer.error());
    ++tally.replies;
    if (argumentsOf(*answer) != Json(t)) ++tally.wrong;
    return true;
  }

  std::shared_ptr<MethodChannel> dartChannel(int64_t t) {
    return MethodChannel::NewMethodChannel(*messenger_, "tarnwick_stress/dart/" + std::to_string(t),
                                           JSONMethodCodec::Shared());
  }

  Expected<Value> send(const Json& args) {
    if (!args.is_object()) return tarnwick::Fail("send wants {\"threads\", \"count\"}");
    const int64_t threads = args.value("threads", 8);
    const int64_t count = args.value("count", 10000);
    std::vector<senderTally> tallies(static_cast<size_t>(threads));
    std::vector<std::thread> senders;
    const auto started = std::chrono::steady_clock::now();
    for (int64_t t = 0; t < threads; ++t) {
      senders.emplace_back([this, t, count, &tally = tallies[static_cast<size_t>(t)]] {
        auto dart = dartChannel(t);
        for (int64_t i = 0; i < count; ++i) sendOne(*messenger_, dart, t, i, tally);
      });
    }
    for (std::thread& sender : senders) sender.join();
    const auto elapsed = std::chrono::steady_clock::now() - started;

    senderTally total;
    for (const senderTally& tally : tallies) {
      total.messages += tally.messages;
      total.calls += tally.calls;
      total.replies += tally.replies;
      total.wrong += tally.wrong;
      total.errors += tally.errors;
      if (total.firstError.empty()) total.firstError = tally.firstError;
    }
    return Value(Json{{"messages", total.messages},
                      {"calls", total.calls},
                      {"replies", total.replies},
                      {"wrong", total.wrong},
                      {"errors", total.errors},
                      {"first_error", total.firstError},
                      {"elapsed_us", std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()}});
  }

  Expected<Value> sendUntilClosed(const Json& args) {
    const int64_t threads = args.is_object() ? args.value("threads", 8) : 8;
    for (int64_t t = 0; t < threads; ++t) {
      {
        std::lock_guard lock(endless_->mutex);
        ++endless_->started;
      }
      // Detached: a sender the shell never releases must not keep the process from ending.
      std::thread([messenger = messenger_, dart = dartChannel(t), endless = endless_, t] {
        senderTally tally;
        int64_t i = 0;
        while (sendOne(*messenger, dart, t, i, tally)) ++i;
        std::lock_guard lock(endless->mutex);
        endless->endings.push_back(std::to_string(t) + ": " + std::to_string(i) + " sends, then " + tally.firstError);
        endless->changed.notify_all();
      }).detach();
    }
    return Value();
  }

  tarnwick::plugin::BinaryMessenger* messenger_ = nullptr;
  std::shared_ptr<MethodChannel> control_, sync_, async_;
  std::shared_ptr<BasicMessageChannel> basic_;
  std::shared_ptr<endlessSenders> endless_ = std::make_shared<endlessSenders>();
};

}  // namespace

int main() {
  auto plugin = std::make_shared<stressPlugin>();
  if (Error error = tarnwick::Run({tarnwick::AddPlugin(plugin)})) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  plugin->reportEndlessSenders(std::chrono::seconds(10));
  return 0;
}

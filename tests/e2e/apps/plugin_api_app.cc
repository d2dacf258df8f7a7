// A test application: the shell with one plugin that uses the plugin API as a
// plugin author would, so end-to-end tests can drive it through the stand-in.
//
// On the JSON method channel "tarnwick_test/plugin_api":
//   "later": answers with its arguments from a thread of its own, 200 ms later;
//   "echo": answers with its arguments at once (main thread);
//   "askDart": calls "question" on "tarnwick_test/dart" with a callback and
//     answers {"reply": what the callback got, "onMain": whether it ran on the main thread}
//     ("error": [code, message, details] for an error envelope);
//   "fail": answers with an error envelope that carries details;
//   "drop": lets its result go unanswered.
// On the event channel "tarnwick_test/events" (JSON method codec), "listen" with
//   a count N starts a thread that sends the events 0 .. N-1, then an error event
//   and the end of the stream; with -1 it sends every 20 ms until the stream is
//   cancelled and then writes how many it sent.
// Window events: every key it hears is written as "plugin_api_app: key KEY ACTION".
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/internal/currentthread.h"
#include "shell/internal/log.h"
#include "shell/option.h"
#include "shell/plugin/event_channel.h"
#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/method_channel.h"

namespace {

using tarnwick::Error;
using tarnwick::Expected;
using tarnwick::internal::log::Printf;
using tarnwick::plugin::EventChannel;
using tarnwick::plugin::EventSink;
using tarnwick::plugin::Json;
using tarnwick::plugin::JSONMethodCodec;
using tarnwick::plugin::MethodChannel;
using tarnwick::plugin::MethodResponse;
using tarnwick::plugin::MethodResult;
using tarnwick::plugin::RawJson;
using tarnwick::plugin::Value;
namespace currentthread = tarnwick::internal::currentthread;

Json parsed(const Value& raw) {
  return Json::parse(raw.As<RawJson>().text, nullptr, false);
}

class pluginApiPlugin : public tarnwick::PluginWindowEvents {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger& messenger) override {
    mainThread_ = currentthread::ID();
    calls_ = MethodChannel::NewMethodChannel(messenger, "tarnwick_test/plugin_api", JSONMethodCodec::Shared());
    dart_ = MethodChannel::NewMethodChannel(messenger, "tarnwick_test/dart", JSONMethodCodec::Shared());
    events_ = EventChannel::NewEventChannel(messenger, "tarnwick_test/events", JSONMethodCodec::Shared());

    calls_->HandleDeferred("later", [](const Value& args, MethodResult result) {
      std::thread([args = parsed(args), result]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        result.Success(Value(args));
      }).detach();
    });
    calls_->HandleFuncSync("echo", [](const Value& args) -> Expected<Value> { return Value(parsed(args)); });
    calls_->HandleDeferred("askDart", [this](const Value&, MethodResult result) {
      Error err = dart_->InvokeMethod("question", Value("from main"), [this, result](MethodResponse reply) mutable {
        Json answer = {{"onMain", currentthread::Equal(currentthread::ID(), mainThread_)}};
        switch (reply.Type) {
          case MethodResponse::Kind::Success:
            answer["reply"] = parsed(reply.Result);
            break;
          case MethodResponse::Kind::Error:
            answer["error"] = {reply.Failure.Code(), reply.Failure.Text(),
                               reply.Details.IsNull() ? Json() : parsed(reply.Details)};
            break;
          case MethodResponse::Kind::NotImplemented:
            answer["notImplemented"] = true;
            break;
        }
        result.Success(Value(answer));
      });
      if (err) result.Error("encode", err.Text());
    });
    calls_->HandleDeferred("fail", [](const Value&, MethodResult result) {
      result.Error("bad", "with details", Value(Json{{"why", "testing"}}));
    });
    calls_->HandleDeferred("drop", [](const Value&, MethodResult) {});

    events_->SetStreamHandler(
        [](const Value& args, std::shared_ptr<EventSink> sink) -> Error {
          Json count = parsed(args);
          if (!count.is_number_integer()) return Error("listen takes a count", "bad_args");
          std::thread([sink, count = count.get<int>()] {
            if (count < 0) {
              int sent = 0;
              while (sink->Success(Value(Json(sent)))) {
                ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              Printf("plugin_api_app: the stream stopped after {} events", sent);
              return;
            }
            for (int i = 0; i < count; ++i) sink->Success(Value(Json(i)));
            sink->Error("finished", "no more events", Value(Json(count)));
            sink->EndOfStream();
          }).detach();
          return {};
        },
        [](const Value&) -> Error {
          Printf("plugin_api_app: cancelled");
          return {};
        });
    return {};
  }

  void OnKey(int key, int, int action, int) override { Printf("plugin_api_app: key {} {}", key, action); }

 private:
  currentthread::ThreadID mainThread_ = 0;
  std::shared_ptr<MethodChannel> calls_;
  std::shared_ptr<MethodChannel> dart_;
  std::shared_ptr<EventChannel> events_;
};

}  // namespace

int main() {
  std::vector<tarnwick::Option> options = {tarnwick::AddPlugin(std::make_shared<pluginApiPlugin>())};
  if (Error error = tarnwick::Run(std::move(options))) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  return 0;
}

// A test application: the shell with one plugin that calls into the Dart side
// and reads the answer, so end-to-end tests can drive the messenger's outgoing
// messages with replies through the engine stand-in.
//
// The plugin answers on the JSON method channel "tarnwick_test/messenger":
//   "ask" (on a thread of its own): args is the name of a channel; it calls the
//     method "question" there with the argument "from the shell", waits for the
//     answer and replies with it (an error answer becomes its error reply, code kept);
//   "askOnMain" (on the main thread): the same, where waiting is refused at once;
//   "throw" (on the main thread): throws, so the reply is the channel's error reply;
//   "echo" (on the main thread): replies with its arguments.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/internal/log.h"
#include "shell/option.h"
#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/method_channel.h"

namespace {

using tarnwick::Error;
using tarnwick::Expected;
using tarnwick::plugin::Json;
using tarnwick::plugin::JSONMethodCodec;
using tarnwick::plugin::MethodChannel;
using tarnwick::plugin::RawJson;
using tarnwick::plugin::Value;

class messengerPlugin : public tarnwick::Plugin {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger& messenger) override {
    messenger_ = &messenger;
    channel_ = MethodChannel::NewMethodChannel(messenger, "tarnwick_test/messenger", JSONMethodCodec::Shared());
    channel_->HandleFunc("ask", [this](const Value& args) { return ask(args); });
    channel_->HandleFuncSync("askOnMain", [this](const Value& args) { return ask(args); });
    channel_->HandleFuncSync(
        "throw", [](const Value&) -> Expected<Value> { throw std::runtime_error("thrown by the test plugin"); });
    channel_->HandleFuncSync("echo", [](const Value& args) -> Expected<Value> { return args; });
    return {};
  }

 private:
  Expected<Value> ask(const Value& args) {
    Json name = Json::parse(args.As<RawJson>().text, nullptr, false);
    if (!name.is_string()) return tarnwick::Fail("ask wants a channel name");
    auto dart = MethodChannel::NewMethodChannel(*messenger_, name.get<std::string>(), JSONMethodCodec::Shared());
    auto answer = dart->InvokeMethodWithReply("question", Value("from the shell"));
    if (!answer) tarnwick::internal::log::Printf("messenger_app: asking failed: {}", answer.error().Text());
    return answer;
  }

  tarnwick::plugin::BinaryMessenger* messenger_ = nullptr;
  std::shared_ptr<MethodChannel> channel_;
};

}  // namespace

int main() {
  std::vector<tarnwick::Option> options = {tarnwick::AddPlugin(std::make_shared<messengerPlugin>())};
  int exitCode = 0;
  if (Error error = tarnwick::Run(std::move(options), exitCode)) {
    tarnwick::internal::log::Raw(error.Text());
    tarnwick::internal::log::Flush();
    return 1;
  }
  // As the launcher: a stack trace still being named is written before the process ends.
  tarnwick::internal::log::Flush();
  return exitCode;
}

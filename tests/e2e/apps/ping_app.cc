// A test application: the shell with one plugin whose handler runs on a thread
// of its own, so the round-trip benchmark can time such a handler beside the
// built-in ones that run on the main thread.
//
// The plugin answers on the JSON method channel "tarnwick_test/ping":
//   "ping" (on a thread of its own): replies null at once.
#include <memory>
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
using tarnwick::plugin::JSONMethodCodec;
using tarnwick::plugin::MethodChannel;
using tarnwick::plugin::Value;

class pingPlugin : public tarnwick::Plugin {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger& messenger) override {
    channel_ = MethodChannel::NewMethodChannel(messenger, "tarnwick_test/ping", JSONMethodCodec::Shared());
    channel_->HandleFunc("ping", [](const Value&) -> Expected<Value> { return Value(); });
    return {};
  }

 private:
  std::shared_ptr<MethodChannel> channel_;
};

}  // namespace

int main() {
  std::vector<tarnwick::Option> options = {tarnwick::AddPlugin(std::make_shared<pingPlugin>())};
  if (Error error = tarnwick::Run(std::move(options))) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  return 0;
}

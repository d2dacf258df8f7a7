#include "greeter_plugin.h"

#include <string>

#include "shell/plugin/standard_method_codec.h"

tarnwick::Error greeterPlugin::InitPlugin(tarnwick::plugin::BinaryMessenger& messenger) {
  using tarnwick::plugin::Value;
  channel_ = tarnwick::plugin::MethodChannel::NewMethodChannel(messenger, "example/greeter",
                                                               tarnwick::plugin::StandardMethodCodec::Shared());
  // The answer is quick, so it runs on the main thread and needs no thread of its own.
  channel_->HandleFuncSync("greet", [](const Value& who) -> tarnwick::Expected<Value> {
    if (!who.Is<std::string>()) return tarnwick::Fail("greet takes a name", "bad_args");
    return Value("hello " + who.As<std::string>());
  });
  return {};
}

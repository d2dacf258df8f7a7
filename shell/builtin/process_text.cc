#include "shell/builtin/process_text.h"

#include "shell/internal/main_thread.h"
#include "shell/plugin/standard_method_codec.h"

namespace tarnwick {

Error processTextPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel_ =
      plugin::MethodChannel::NewMethodChannel(messenger, "flutter/processtext", plugin::StandardMethodCodec::Shared());
  // The framework reads the answer as a map from action id to label; empty means no actions.
  channel_->HandleFuncSync("ProcessText.queryTextActions", [](const plugin::Value&) -> Expected<plugin::Value> {
    internal::assertMainThread();
    return plugin::Value(plugin::ValueMap{});
  });
  return {};
}

}  // namespace tarnwick

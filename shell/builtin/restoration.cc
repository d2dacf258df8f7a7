#include "shell/builtin/restoration.h"

#include "shell/plugin/standard_method_codec.h"

namespace tarnwick {

Error restorationPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  channel_ =
      plugin::MethodChannel::NewMethodChannel(messenger, "flutter/restoration", plugin::StandardMethodCodec::Shared());
  channel_->HandleFunc("get", [](const plugin::Value&) -> Expected<plugin::Value> { return plugin::Value(); });
  return {};
}

}  // namespace tarnwick

#include "shell/builtin/accessibility.h"

#include "shell/plugin/standard_message_codec.h"

namespace tarnwick {

Error accessibilityPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  channel_ = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/accessibility",
                                                                 plugin::StandardMessageCodec::Shared());
  channel_->HandleFunc([](const plugin::Value&) -> Expected<plugin::Value> { return plugin::Value(); });
  return {};
}

}  // namespace tarnwick

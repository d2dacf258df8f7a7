/*
 * Registers one handler that drops the decoded standard-codec value and returns a
 * default-constructed Value as its reply.
 */
#include "shell/builtin/accessibility.h"

#include "shell/internal/main_thread.h"
#include "shell/plugin/standard_message_codec.h"

namespace tarnwick {

Error accessibilityPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel_ = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/accessibility",
                                                                 plugin::StandardMessageCodec::Shared());
  // The handler captures nothing, so it touches no plugin state when it runs.
  channel_->HandleFunc([](const plugin::Value&) -> Expected<plugin::Value> {
    internal::assertMainThread();
    return plugin::Value();
  });
  return {};
}

}  // namespace tarnwick

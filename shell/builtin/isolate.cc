/*
 * Registers one handler that ignores the string it receives and returns a default-constructed
 * Value.
 */
#include "shell/builtin/isolate.h"

#include "shell/internal/main_thread.h"
#include "shell/plugin/string_codec.h"

namespace tarnwick {

Error isolatePlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel_ =
      plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/isolate", plugin::StringCodec::Shared());
  // Nothing is captured, so the handler depends on no plugin state.
  channel_->HandleFunc([](const plugin::Value&) -> Expected<plugin::Value> {
    internal::assertMainThread();
    return plugin::Value();
  });
  return {};
}

}  // namespace tarnwick

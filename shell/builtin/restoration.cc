/*
 * Registers a single handler that ignores its arguments and keeps nothing between calls.
 */
#include "shell/builtin/restoration.h"

#include "shell/internal/main_thread.h"
#include "shell/plugin/standard_method_codec.h"

namespace tarnwick {

Error restorationPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel_ =
      plugin::MethodChannel::NewMethodChannel(messenger, "flutter/restoration", plugin::StandardMethodCodec::Shared());
  // HandleFunc, unlike HandleFuncSync, runs this off the main thread, so it must not assert that
  // thread.
  channel_->HandleFunc("get", [](const plugin::Value&) -> Expected<plugin::Value> { return plugin::Value(); });
  return {};
}

}  // namespace tarnwick

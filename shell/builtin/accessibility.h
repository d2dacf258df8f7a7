// The accessibility plugin: listens on "flutter/accessibility" and answers each
// message with null. An "announce" goes to the screen readers' bridge (where
// start-up gave one); the other events ("tooltip", "tap", "focus", ...) are for
// mobile hosts and are ignored.
//
// Thread rule: useContext, InitPlugin and the handler run on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/builtin/builtin_context.h"
#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

class accessibilityPlugin : public Plugin, public builtinPlugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  // Where announcements go (read as each one comes).
  void useContext(const BuiltinContext& context) override { context_ = &context; }

 private:
  const BuiltinContext* context_ = &noBuiltinContext;
  // The messenger holds channels weakly; the plugin keeps its own alive.
  std::shared_ptr<plugin::BasicMessageChannel> channel_;
};

}  // namespace tarnwick

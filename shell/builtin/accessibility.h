// The accessibility plugin: listens on "flutter/accessibility" so the framework's
// announcements find a listener, and answers each with null. The shell offers no
// screen-reader bridge; the messages are otherwise ignored.
//
// Thread rule: InitPlugin and the handler run on the main thread.
#pragma once

#include <memory>

#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

class accessibilityPlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

 private:
  // The messenger holds channels weakly; the plugin keeps its own alive.
  std::shared_ptr<plugin::BasicMessageChannel> channel_;
};

}  // namespace tarnwick

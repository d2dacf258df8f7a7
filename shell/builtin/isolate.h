// The isolate plugin: listens on "flutter/isolate", where the root isolate's id is
// announced, so the message finds a listener; every message is answered with an
// empty reply and otherwise ignored.
//
// Thread rule: InitPlugin and the handler run on the main thread.
#pragma once

#include <memory>

#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

class isolatePlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

 private:
  // The messenger holds channels weakly; the plugin keeps its own alive.
  std::shared_ptr<plugin::BasicMessageChannel> channel_;
};

}  // namespace tarnwick

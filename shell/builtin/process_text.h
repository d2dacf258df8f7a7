// The process-text plugin: answers "ProcessText.queryTextActions" on
// "flutter/processtext" with no actions, since this desktop offers no text
// processing applications to the text selection menu; "ProcessText.processTextAction"
// is left to the channel (logged, empty reply), as no action is ever offered.
//
// Thread rule: InitPlugin runs on the main thread; the handler runs there too and
// touches no state.
#pragma once

#include <memory>

#include "shell/plugin/method_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

class processTextPlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

 private:
  // The messenger holds channels weakly; the plugin keeps its own alive.
  std::shared_ptr<plugin::MethodChannel> channel_;
};

}  // namespace tarnwick

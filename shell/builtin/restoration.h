// The restoration plugin: answers "get" on "flutter/restoration" with null, so the
// framework starts without restoration data. The shell stores no restoration
// state; other methods are left to the channel (logged, empty reply).
//
// Thread rule: InitPlugin runs on the main thread; "get" runs on a task of its
// own and touches no state.
#pragma once

#include <memory>

#include "shell/plugin/method_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

class restorationPlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

 private:
  // The messenger holds channels weakly; the plugin keeps its own alive.
  std::shared_ptr<plugin::MethodChannel> channel_;
};

}  // namespace tarnwick

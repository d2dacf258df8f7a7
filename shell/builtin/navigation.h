// The navigation plugin: owns "flutter/navigation", on which the shell asks the
// framework to push or pop a route, and answers the framework's route reports
// there with null. It keeps no history of its own.
//
// Thread rules: InitPlugin and arrangeInitialRoute run on the main thread during
// start-up. The reports are answered on the main thread; `channel` may be used
// from any thread afterwards (the messenger carries sends over to the main thread).
#pragma once

#include <memory>

#include "shell/plugin/method_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

class platformPlugin;

class navigationPlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  std::shared_ptr<plugin::MethodChannel> channel;
};

// When TARNWICK_ROUTE is set and not empty, pushes that route ("pushRoute") every
// time the platform plugin hears that the framework is up; a value that is not
// valid UTF-8 is never pushed, and a line says so. Call after both
// plugins are initialised, before the main loop.
void arrangeInitialRoute(platformPlugin& platform, std::shared_ptr<navigationPlugin> navigation);

}  // namespace tarnwick

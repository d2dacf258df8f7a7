// The accessibility plugin: listens on "flutter/accessibility" and answers each
// message with null. An "announce" goes to the screen readers' bridge (where
// start-up gave one); the other events ("tooltip", "tap", "focus", ...) are for
// mobile hosts and are ignored.
//
// Thread rule: InitPlugin, setAnnounce and the handler run on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

class accessibilityPlugin : public Plugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  // Where announcements go: their text and whether they are assertive. Empty: nowhere.
  void setAnnounce(std::function<void(const std::string& message, bool assertive)> announce);

 private:
  std::function<void(const std::string&, bool)> announce_;
  // The messenger holds channels weakly; the plugin keeps its own alive.
  std::shared_ptr<plugin::BasicMessageChannel> channel_;
};

}  // namespace tarnwick

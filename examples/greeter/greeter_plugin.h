// The greeter plugin: answers "greet" on the method channel "example/greeter"
// (standard codec) with "hello " and the name it was given.
//
// Thread rule: InitPlugin and the handler run on the main thread.
#pragma once

#include <memory>

#include "shell/plugin/method_channel.h"
#include "shell/plugin/plugin.h"

class greeterPlugin : public tarnwick::Plugin {
 public:
  tarnwick::Error InitPlugin(tarnwick::plugin::BinaryMessenger& messenger) override;

 private:
  std::shared_ptr<tarnwick::plugin::MethodChannel> channel_;
};

// A test application for debug runs: it takes the engine switches of the
// environment (EngineSwitchesFromEnvironment), and its plugin "listener" writes
// "debug_app: hot restart N" from OnHotRestart, counting the restarts.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/internal/log.h"
#include "shell/option.h"

namespace {

using tarnwick::Error;

class restartListener : public tarnwick::PluginHotRestart {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger&) override { return {}; }
  void OnHotRestart() override {
    tarnwick::internal::log::Raw("debug_app: hot restart " + std::to_string(++restarts_));
  }

 private:
  int restarts_ = 0;
};

}  // namespace

int main() {
  std::vector<tarnwick::Option> options = {tarnwick::EngineSwitchesFromEnvironment(),
                                           tarnwick::AddPlugin(std::make_shared<restartListener>())};
  if (Error error = tarnwick::Run(std::move(options))) {
    tarnwick::internal::log::Raw(error.Text());
    tarnwick::internal::log::Flush();
    return 1;
  }
  tarnwick::internal::log::Flush();
  return 0;
}

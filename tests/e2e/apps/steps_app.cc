// A test application: records the start-up steps and the end in one call-order
// log, so end-to-end tests can check that the end undoes start-up in reverse.
//
// A plugin that offers PluginShutdown records its teardown in the same log.
// With STEPS_APP_FAIL set, a plugin added after it fails its InitPlugin.
// Once Run has returned, every entry is written as "steps_app: start NAME",
// "steps_app: undo NAME" or "steps_app: plugin shut down", in the order they
// happened; a start-up failure then follows as the launcher prints it.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/application_instance.h"
#include "shell/internal/log.h"
#include "shell/option.h"
#include "tests/support/call_order.h"

namespace steps_app {

using tarnwick::Error;

tarnwick::support::OrderedLog record;

class recordingPlugin : public tarnwick::PluginShutdown {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger&) override { return {}; }
  void ShutdownPlugin() override { record.AddNow("plugin shut down"); }
};

class failingPlugin : public tarnwick::Plugin {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger&) override { return Error("refused by the test"); }
};

}  // namespace steps_app

int main() {
  std::vector<tarnwick::Option> options{tarnwick::AddPlugin(std::make_shared<steps_app::recordingPlugin>())};
  if (std::getenv("STEPS_APP_FAIL") != nullptr) {
    options.push_back(tarnwick::AddPlugin(std::make_shared<steps_app::failingPlugin>()));
  }
  std::unique_ptr<tarnwick::Application> application = tarnwick::NewApplication(std::move(options));
  application->onStep = [](std::string_view step, bool undoing) {
    steps_app::record.AddNow((undoing ? "undo " : "start ") + std::string(step));
  };
  const tarnwick::Error error = application->Run();
  for (const std::string& line : steps_app::record.Lines()) tarnwick::internal::log::Line("steps_app: " + line);
  if (error) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  return 0;
}

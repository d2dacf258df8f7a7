// A test application: the shell with launch options taken from the environment,
// so end-to-end tests can start it in every window mode and with plugins and
// icon providers that fail.
//
// TARNWICK_STARTUP_OPTIONS holds a JSON object; every key is optional:
//   "mode": int                       the window mode (any value, valid or not)
//   "size": [w, h]                    the initial window size
//   "location": [x, y]                the initial window location
//   "limits": [minW, minH, maxW, maxH]
//   "always_on_top", "transparent": bool
//   "title": text                     the window title
//   "app_id": text                    the application id (the window's WM_CLASS)
//   "icon": "empty" | "short"         a provider giving no image, or one whose
//                                     pixel buffer is shorter than its size says
//   "failing_plugin": "init" | "glfw" | "texture"
//                                     a plugin that fails at that stage; a plugin
//                                     added after it prints a line if it is initialised
// A start-up failure is printed as the launcher prints it: its text, status 1.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/internal/log.h"
#include "shell/option.h"

// Named, so that failure lines spell the plugin's type readably.
namespace startup_app {

using tarnwick::Error;
using tarnwick::Option;

class failingPlugin : public tarnwick::PluginGLFW, public tarnwick::PluginTexture {
 public:
  explicit failingPlugin(std::string stage) : stage_(std::move(stage)) {}
  Error InitPlugin(tarnwick::plugin::BinaryMessenger&) override { return failAt("init"); }
  Error InitPluginGLFW(GLFWwindow*) override { return failAt("glfw"); }
  Error InitPluginTexture(tarnwick::TextureRegistrar&) override { return failAt("texture"); }

 private:
  Error failAt(const char* stage) const { return stage_ == stage ? Error("boom at " + stage_) : Error(); }
  std::string stage_;
};

class reportingPlugin : public tarnwick::Plugin {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger&) override {
    tarnwick::internal::log::Line("startup_app: the plugin after the failing one was initialised");
    return Error();
  }
};

tarnwick::IconProvider iconProvider(const std::string& kind) {
  return [kind]() -> tarnwick::Expected<std::vector<tarnwick::Image>> {
    if (kind == "short") return std::vector<tarnwick::Image>{{2, 2, std::vector<uint8_t>(15, 255)}};
    return std::vector<tarnwick::Image>{};
  };
}

std::vector<Option> optionsFrom(const nlohmann::json& o) {
  std::vector<Option> options;
  if (o.contains("mode"))
    options.push_back(tarnwick::WindowMode(static_cast<tarnwick::windowMode>(o["mode"].get<int64_t>())));
  if (o.contains("size")) options.push_back(tarnwick::WindowInitialDimensions(o["size"][0], o["size"][1]));
  if (o.contains("location")) options.push_back(tarnwick::WindowInitialLocation(o["location"][0], o["location"][1]));
  if (o.contains("limits")) {
    const nlohmann::json& l = o["limits"];
    options.push_back(tarnwick::WindowDimensionLimits(l[0], l[1], l[2], l[3]));
  }
  if (o.value("always_on_top", false)) options.push_back(tarnwick::WindowAlwaysOnTop(true));
  if (o.value("transparent", false)) options.push_back(tarnwick::WindowTransparent(true));
  if (o.contains("title")) options.push_back(tarnwick::WindowTitle(o["title"]));
  if (o.contains("app_id")) options.push_back(tarnwick::ApplicationID(o["app_id"]));
  if (o.contains("icon")) options.push_back(tarnwick::WindowIcon(iconProvider(o["icon"])));
  if (o.contains("failing_plugin")) {
    options.push_back(tarnwick::AddPlugin(std::make_shared<failingPlugin>(o["failing_plugin"])));
    options.push_back(tarnwick::AddPlugin(std::make_shared<reportingPlugin>()));
  }
  return options;
}

}  // namespace startup_app

int main() {
  const char* text = std::getenv("TARNWICK_STARTUP_OPTIONS");
  nlohmann::json options = nlohmann::json::parse(text != nullptr ? text : "{}");
  if (tarnwick::Error error = tarnwick::Run(startup_app::optionsFrom(options))) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  return 0;
}

// The greeter's launcher: the options tarnwick_add_app fixed when it was built
// (title, window class, VM arguments, icon), a window size, and the plugin.
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "greeter_plugin.h"
#include "shell/application.h"
#include "shell/option.h"
#include "tarnwick/app_options.h"

int main() {
  std::vector<tarnwick::Option> options = tarnwick::app::Options();
  options.push_back(tarnwick::WindowInitialDimensions(640, 480));
  options.push_back(tarnwick::AddPlugin(std::make_shared<greeterPlugin>()));
  // The status the app asks to exit with ("System.exitApplication"); 0 after a window close.
  int exitCode = 0;
  if (tarnwick::Error error = tarnwick::Run(std::move(options), exitCode)) {
    std::cout << error.Text() << std::endl;
    return 1;
  }
  return exitCode;
}

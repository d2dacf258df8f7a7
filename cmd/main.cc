// The launcher: fixes this application's launch options and runs the shell. A
// start-up failure becomes its text as the last line and exit status 1; otherwise
// the process exits with the status the app asked for (0 after a window close).
#include <utility>
#include <vector>

#include "cmd/options.h"
#include "shell/application.h"
#include "shell/internal/log.h"
#include "tarnwick/app_options.h"

int main() {
  using namespace tarnwick;
  std::vector<Option> launchOptions = launcher::options;
  // The title, window class, Dart VM arguments and the bundle's icon of the build.
  std::vector<Option> built = app::Options();
  launchOptions.insert(launchOptions.end(), built.begin(), built.end());
  int exitCode = 0;
  if (Error error = Run(std::move(launchOptions), exitCode)) {
    internal::log::Raw(error.Text());
    internal::log::Flush();
    return 1;
  }
  // A standard output that stopped taking lines gets a last chance at "closing application".
  internal::log::Flush();
  return exitCode;
}

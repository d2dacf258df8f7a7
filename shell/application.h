// Running the application: brings up GLFW, the windows and the engine from the
// options, runs the main loop until the main window is closed, and takes it all
// down again in reverse. The application object itself is declared apart, in
// shell/application_instance.h, so that files which only call Run (every
// launcher, most plugin files) do not compile the shell's members.
//
// Thread rule: Run on the process's initial thread, which becomes the main
// thread: GLFW, every window callback and every engine task run there.
#pragma once

#include <vector>

#include "shell/option.h"
#include "shell/plugin/errors.h"

namespace tarnwick {

// A new application (see NewApplication) followed by its Run. The application is
// kept until the process ends.
[[nodiscard]] Error Run(std::vector<Option> options);
// The same, also giving the process exit status the app asked for (0 unless it
// ended itself with "System.exitApplication"), for the launcher to exit with; a
// code outside 0..255 gives 1, with a line. SIGTERM, SIGINT and SIGHUP close the
// run as a window-manager close does; after a SIGINT's close, Run raises SIGINT
// again with the handler it had before, so that the process ends by it as shells expect.
[[nodiscard]] Error Run(std::vector<Option> options, int& exitCode);

}  // namespace tarnwick

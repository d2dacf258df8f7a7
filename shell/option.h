// The shell's configuration: one record with fixed defaults and the bundle paths
// beside the executable, and the configuration steps (`Option`) that change it.
//
// Thread rule: the record is built, changed and read by the thread that starts
// the application, before any other thread of the shell exists; no lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/builtin/pop.h"
#include "shell/plugin/errors.h"
#include "shell/plugin/plugin.h"

namespace tarnwick {

// The default window title, fixed when the program is built ("unknown" by default).
extern const std::string_view ProjectName;

// One decoded window icon: 8-bit, non-premultiplied RGBA rows, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

// Gives the window icons, or the reason there are none. Called once, on the main thread.
using IconProvider = std::function<Expected<std::vector<Image>>()>;

struct windowDimensions {
  int64_t width = 0;
  int64_t height = 0;
};

struct windowLocation {
  int64_t xpos = 0;
  int64_t ypos = 0;
};

struct windowDimensionLimits {
  int64_t minWidth = 0;
  int64_t minHeight = 0;
  int64_t maxWidth = 0;
  int64_t maxHeight = 0;
};

enum windowMode : int64_t {
  WindowModeDefault = 0,
  WindowModeBorderless = 1,
  WindowModeBorderlessFullscreen = 2,
  WindowModeMaximize = 3,
  WindowModeBorderlessMaximize = 4,
};

struct config {
  std::string flutterAssetsPath;
  std::string icuDataPath;
  std::string elfSnapshotpath;
  std::vector<std::string> vmArguments;
  IconProvider windowIconProvider;  // may be empty
  tarnwick::windowDimensions windowInitialDimensions{800, 600};
  tarnwick::windowLocation windowInitialLocation;
  tarnwick::windowDimensionLimits windowDimensionLimits;
  tarnwick::windowMode windowMode = WindowModeDefault;
  bool windowAlwaysOnTop = false;
  bool windowTransparent = false;
  bool backOnEscape = true;
  double forcePixelRatio = 0.0;  // 0.0: computed from the monitor
  double scrollAmount = 100.0;
  std::vector<std::shared_ptr<Plugin>> plugins;
  // What "SystemNavigator.pop" does to the main window; handed to the platform plugin.
  tarnwick::popBehavior popBehavior = PopBehaviorNone;
  std::string windowTitle{ProjectName};
  // The main window's WM_CLASS (class and instance alike): what desktops group
  // windows by and match a .desktop file's StartupWMClass against. Empty: the
  // id of windowTitle.
  std::string applicationID;
  // Append the engine switches of the environment (FLUTTER_ENGINE_SWITCHES) to
  // vmArguments when the engine starts; off unless the launcher asks.
  bool engineSwitchesFromEnvironment = false;
};

// A configuration step; steps apply in list order, so a later one wins.
using Option = std::function<void(config&)>;

// The defaults, with the bundle paths beside the resolved path of the running
// executable. Ends the process with status 1 when that path cannot be resolved.
config newApplicationConfig();

// The defaults, with the bundle paths beside the given executable path.
config newApplicationConfigBeside(std::string_view executablePath);

// The Dart VM argument text of a build, split at every ";"; pieces are kept as
// they stand, empty ones included (an empty text gives one empty argument).
std::vector<std::string> SplitVMArguments(std::string_view text);

// The application id a title gives when none is chosen: its ASCII letters and
// digits in lower case, every run of other characters one "-", none at either
// end; "tarnwick" when nothing is left. "My App 2" gives "my-app-2".
std::string ApplicationIDFromTitle(std::string_view title);

// The main window's size at creation. Checks the values at once and ends the
// process with status 1 when either is below 1, even if the step is never applied.
Option WindowInitialDimensions(int64_t width, int64_t height);

// The engine's command line: one empty text in the place of the program name,
// then the given arguments.
Option OptionVMArguments(std::vector<std::string> vmArguments);

// For debug runs: the engine also gets the switches that the flutter tool hands a
// desktop app through the environment, FLUTTER_ENGINE_SWITCHES=N and
// FLUTTER_ENGINE_SWITCH_1 ... FLUTTER_ENGINE_SWITCH_N, each value one switch
// given as "--VALUE", after the VM arguments. Read when the engine starts; a
// count that is not a number from 1, or a missing switch, gives one line and no
// switch at all. The stock launcher does not add it: a shipped app takes no
// configuration from the environment.
Option EngineSwitchesFromEnvironment();

Option WindowIcon(IconProvider iconProvider);

// The window icon from a PNG file, read at start-up; a relative path is taken
// beside the resolved path of the running executable, where the bundle lies.
Option WindowIconFile(std::string path);

// Appends a plugin; plugins are initialised in the order added.
Option AddPlugin(std::shared_ptr<Plugin> plugin);

// Moves the window there after creation; only applied when xpos is not 0.
Option WindowInitialLocation(int64_t xpos, int64_t ypos);

// Size limits of the main window; only applied when minWidth is not 0. -1 leaves a bound open.
Option WindowDimensionLimits(int64_t minWidth, int64_t minHeight, int64_t maxWidth, int64_t maxHeight);

Option WindowMode(tarnwick::windowMode mode);
Option WindowAlwaysOnTop(bool enabled);
Option WindowTransparent(bool enabled);
Option BackOnEscape(bool backOnEscape);

// A pixel ratio sent unchanged instead of the one computed from the monitor; 0.0 computes it.
Option ForcePixelRatio(double ratio);

// The scroll delta in pixels of one step of the mouse wheel.
Option ScrollAmount(double amount);

// What the main window does when the framework asks to leave the application.
Option PopBehavior(tarnwick::popBehavior behavior);

// The main window's title, set once the window exists (it is created as "Loading..").
Option WindowTitle(std::string title);

// The main window's WM_CLASS; by default the id of the window title.
Option ApplicationID(std::string id);

// The options an app fixes when it is built: its title, its window class, its
// Dart VM argument text (split as SplitVMArguments does) and the bundle's icon.
// Out of line so that the generated app header, which every launcher includes,
// does not compile the list's construction itself.
std::vector<Option> BuiltAppOptions(std::string_view title, std::string_view id, std::string_view vmArguments);

// The id the main window's WM_CLASS is given: the chosen one, else the title's.
std::string ApplicationIDOf(const config& configuration);

}  // namespace tarnwick

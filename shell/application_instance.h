// The application object: brings up GLFW, the main window, the resource context and
// the engine from a configuration, wires every piece of the shell together, runs the
// main loop until the main window is closed, and takes it all down again in
// reverse. Run (shell/application.h) makes and runs one; this is for a caller
// that keeps the application between making and running it.
//
// Thread rule: NewApplication and Run on the process's initial thread, which
// becomes the main thread: GLFW, every window callback and every engine task run
// there. Other threads reach it only through the event loop and the taskers.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"
#include "shell/option.h"
#include "shell/plugin/errors.h"

struct GLFWwindow;
struct pollfd;

namespace tarnwick {

// Destroys a GLFW window through the shell's GLFW binding.
struct WindowDestroyer {
  void operator()(GLFWwindow* window) const;
};
using WindowHandle = std::unique_ptr<GLFWwindow, WindowDestroyer>;

struct Builtins;
struct BuiltinContext;
struct StartupStep;
class StartupSteps;
class EventLoop;
class Messenger;
class TextureRegistry;
class WindowEventListeners;
class WindowManager;
namespace embedder {
class FlutterEngine;
}
namespace internal::tasker {
class Tasker;
}
namespace ime {
class InputMethod;
struct Endpoint;
}  // namespace ime
namespace window {
class InputDispatcher;
struct WindowUserData;
}  // namespace window
namespace internal::x11 {
class ConnectionWatch;
class ShellConnection;
}  // namespace internal::x11
namespace clipboard {
class XClipboard;
}
namespace internal::resource_context {
class ResourceContext;
}
namespace accessibility {
class Bridge;
}
namespace vsync {
class Vsync;
}
namespace internal::close_signals {
class Installed;
}
namespace internal::xkbkeyboard {
class XkbKeyboard;
}

class Application {
 public:
  explicit Application(tarnwick::config configuration);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Starts the application and runs it until the main window is closed, or
  // SIGTERM, SIGINT or SIGHUP asks it to close. Gives the start-up failure (a
  // close signal during start-up is one), or none after a normal close. A few
  // failures end the process instead: an engine that does not start, an X server
  // that does not answer. Once, on the main thread.
  [[nodiscard]] Error Run();

  // The process exit status the app asked for with "System.exitApplication";
  // 0 when the run ended otherwise. Read once Run has returned.
  int exitCode = 0;

  tarnwick::config config;
  std::unique_ptr<embedder::FlutterEngine> engine;
  WindowHandle window;  // destroyed by Run's clean-up, before GLFW is terminated
  // Made during start-up; destroyed by Run's clean-up, before the main window.
  std::unique_ptr<internal::resource_context::ResourceContext> resourceContext;

  // Told the name of each start-up step as it starts, and again as the end of the
  // run undoes it (undoing true); on the main thread, inside Run. Set before Run
  // to follow start-up and the end; docs/architecture.md lists the steps.
  std::function<void(std::string_view step, bool undoing)> onStep;

 private:
  // Start-up: every step in order, until one fails.
  [[nodiscard]] Error startUp();
  // The end: the started steps undone in reverse order.
  void Shutdown();
  // The steps of start-up, in order, each with what undoes it.
  std::vector<StartupStep> startupSteps();
  // The shell's own X connection and the content scale it reads; ends the process when the server does not answer.
  void openShellConnection();
  // Looks for an input method, then initialises GLFW.
  [[nodiscard]] Error startGLFW();
  // Ends the process when the X server goes away.
  void watchConnection();
  [[nodiscard]] Error createMainWindow();
  [[nodiscard]] Error setTitleAndSizeLimits();
  // Runs the engine; one that does not start ends the process.
  void startEngine();
  // The keyboard's keymap and state, which name the keys.
  void connectKeyboard();
  [[nodiscard]] Error setWindowIcon();
  // Scales the icon's images down when the X server could not take them.
  void fitIconToServer(std::vector<Image>& images);
  void wireEngine();
  // The clipboard's own X connection, and its hand-over to the clipboard manager at the end.
  void openClipboard();
  void closeClipboard();
  // Serves the clipboard from the main loop's wait, and lets the platform plugin use it.
  void watchClipboard();
  void unwatchClipboard();
  // Paces the engine's frames by the main window's vblanks (or the timer chosen).
  void wireVsync();
  // Tells the engine the monitors, with their refresh rates, sizes and pixel ratios.
  void notifyDisplays();
  [[nodiscard]] Error initializePlugins();
  void installWindowCallbacks();
  void startAccessibility();
  // Joins the input method found before GLFW started, when the keyboard's state is known.
  void startInputMethod();
  void stopInputMethod();
  // Tells the input method where the composing text is on the screen.
  void placeCandidateWindow();
  // Makes a close signal set the main window's close flag, from the main loop's wait.
  void closeOnSignal(const internal::close_signals::Installed& signals);
  // The engine's command line: the VM arguments, then the environment's engine switches where asked for.
  std::vector<std::string> engineArguments() const;
  // A hot restart is about to begin: the built-ins, then the plugins, forget the old isolate. Main thread.
  void engineRestarting();
  // Takes the content scale that the resources give (1 for a refused Xft.dpi,
  // with a line); true unless the value was refused.
  bool takeContentScale(const std::optional<std::string>& resources);
  // Follows the resources' changes and the main window's destruction through the shell's own connection.
  void watchDesktop();
  void runMainLoop();
  // The end of a run whose engine has started: shuts the engine down, closes the
  // main loop to hand-overs, tears the plugins down in reverse order and ends
  // the shell's threads of the run. The windows are still there.
  void endRun();
  // Ends the run as a window-manager close does, with the given exit status. Any thread.
  void exitApplication(int code);

  // The main window's user pointer, whose first field, the engine cell, is the
  // engine's user data: kept at one address for the application's life.
  std::unique_ptr<window::WindowUserData> windowData_;
  // Owns the main window's callbacks and passes their events on.
  std::unique_ptr<window::InputDispatcher> input_;
  // The built-in plugins that start-up wires and the window callbacks drive.
  const Builtins& builtins_;
  // What start-up hands the built-ins at their initialisation; the end withdraws
  // each piece before the piece goes.
  std::unique_ptr<BuiltinContext> context_;
  // Made by Run; undone by Shutdown.
  std::unique_ptr<StartupSteps> steps_;
  // The input method's bus, found before GLFW started; null when no input method runs.
  std::unique_ptr<ime::Endpoint> inputMethodEndpoint_;
  std::unique_ptr<Messenger> messenger_;
  std::unique_ptr<TextureRegistry> textureRegistry_;
  std::unique_ptr<EventLoop> eventLoop_;
  // Answers the engine's frame requests at the window's vblanks; a source of the
  // loop's wait, so it goes before the loop.
  std::unique_ptr<vsync::Vsync> vsync_;
  std::unique_ptr<WindowManager> windowManager_;
  // The plugins that asked for the window's events, in plugin order.
  std::unique_ptr<WindowEventListeners> windowEvents_;
  // Ends the process when the X server goes away; stopped before GLFW is terminated.
  std::unique_ptr<internal::x11::ConnectionWatch> connectionWatch_;
  // The screen readers' view of the app; made once the engine runs, gone before it stops.
  std::unique_ptr<accessibility::Bridge> accessibility_;
  // The platform plugin's clipboard; none when its connection could not be made.
  std::unique_ptr<clipboard::XClipboard> clipboard_;
  // The clipboard's source in the main loop's wait, once it is one.
  std::shared_ptr<uint64_t> clipboardSource_;
  // The keyboard's keymap and state, which name the keys; closed before GLFW is terminated.
  std::unique_ptr<internal::xkbkeyboard::XkbKeyboard> keyboard_;
  // The input method keys go to first; null when none runs.
  std::unique_ptr<ime::InputMethod> inputMethod_;
  // The composing text's rect in the view's logical pixels, as the text input plugin last gave it.
  std::optional<std::array<double, 4>> composingRect_;
  // The shell's own X connection; null when the server could not be reached.
  std::unique_ptr<internal::x11::ShellConnection> shellConnection_;
  // The desktop's content scale, and whether GLFW may size the window by its own
  // reading of it (not when the shell refused the value).
  double contentScale_ = 1.0;
  bool scaleToMonitor_ = false;
  // The text of the last Xft.dpi refused, so that a refusal is said once.
  std::string contentScaleRefusal_;
  // Shared with the debounced move refresh, which may still be handing work
  // over from the debouncer's thread when the run ends.
  std::shared_ptr<internal::tasker::Tasker> windowPositionTasker_;
  std::function<void(std::function<void()>)> windowPositionDebouncer_;
  // The wait of each pass of the main loop, on its sources.
  std::function<void(std::span<pollfd>, double)> waitForEvents_;
  // The plugins whose initialisation succeeded, in the order added.
  std::vector<std::shared_ptr<Plugin>> initializedPlugins_;
};

// A new application with the defaults and bundle paths, the given steps applied
// in order and then the built-in plugins added. Never fails (an unresolvable
// executable path ends the process).
std::unique_ptr<Application> NewApplication(std::vector<Option> options);

}  // namespace tarnwick

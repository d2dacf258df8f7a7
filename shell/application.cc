#include "shell/application_instance.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <xkbcommon/xkbcommon.h>

#include <fmt/format.h>
#include <boost/core/demangle.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "shell/accessibility/bridge.h"
#include "shell/builtin/builtin_context.h"
#include "shell/builtin/builtin_plugins.h"
#include "shell/builtin/key_events.h"
#include "shell/builtin/navigation.h"
#include "shell/builtin/settings.h"
#include "shell/builtin/text_input.h"
#include "shell/clipboard/x_clipboard.h"
#include "shell/engine_switches.h"
#include "shell/ime/ibus_address.h"
#include "shell/ime/input_method.h"
#include "shell/internal/close_signals.h"
#include "shell/internal/content_scale.h"
#include "shell/internal/debounce.h"
#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/opengl.h"
#include "shell/internal/resource_context.h"
#include "shell/internal/tasker.h"
#include "shell/internal/threadpool.h"
#include "shell/internal/x11.h"
#include "shell/internal/x_connection.h"
#include "shell/internal/x_errors.h"
#include "shell/internal/xkb_keyboard.h"
#include "shell/locale.h"
#include "shell/loop/event_loop.h"
#include "shell/messenger.h"
#include "shell/startup_steps.h"
#include "shell/texture_registry.h"
#include "shell/vsync/displays.h"
#include "shell/vsync/vsync.h"
#include "shell/window/glfw.h"
#include "shell/window/input_dispatcher.h"
#include "shell/window/window_events.h"
#include "shell/window_icon.h"

namespace tarnwick {

using internal::glfw::Call;

namespace {

constexpr auto windowMoveSettleTime = std::chrono::milliseconds(50);
// How long the end of the run waits for method handlers still running on their own threads.
constexpr auto handlerPatience = std::chrono::seconds(2);
// Long enough for a loaded server across a network; a server that has not
// answered by then is not going to.
constexpr auto xConnectTimeLimit = std::chrono::seconds(10);

// GLFW takes int sizes and positions; values beyond its range saturate rather than wrap.
int toInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

template <class T>
std::string typeName(const T& value) {
  return boost::core::demangle(typeid(value).name());
}

// Sets the hints of the window mode and gives the monitor to create the window on.
Expected<GLFWmonitor*> setWindowModeHints(config& configuration) {
  switch (configuration.windowMode) {
    case WindowModeDefault:
      return nullptr;
    case WindowModeBorderless:
      Call(glfwWindowHint, GLFW_DECORATED, GLFW_FALSE);
      return nullptr;
    case WindowModeBorderlessFullscreen: {
      GLFWmonitor* monitor = Call(glfwGetPrimaryMonitor);
      if (monitor == nullptr) return Fail("no monitor for a full-screen window");
      const GLFWvidmode* mode = Call(glfwGetVideoMode, monitor);
      if (mode == nullptr) return Fail("no video mode of the primary monitor for a full-screen window");
      Call(glfwWindowHint, GLFW_RED_BITS, mode->redBits);
      Call(glfwWindowHint, GLFW_GREEN_BITS, mode->greenBits);
      Call(glfwWindowHint, GLFW_BLUE_BITS, mode->blueBits);
      Call(glfwWindowHint, GLFW_REFRESH_RATE, mode->refreshRate);
      configuration.windowInitialDimensions = {mode->width, mode->height};
      return monitor;
    }
    case WindowModeMaximize:
      Call(glfwWindowHint, GLFW_MAXIMIZED, GLFW_TRUE);
      return nullptr;
    case WindowModeBorderlessMaximize:
      Call(glfwWindowHint, GLFW_MAXIMIZED, GLFW_TRUE);
      Call(glfwWindowHint, GLFW_DECORATED, GLFW_FALSE);
      return nullptr;
  }
  return Fail("invalid window mode " + typeName(configuration.windowMode));
}

// scaleToMonitor: whether GLFW's own content scale may size the window; it is not
// when GLFW read an Xft.dpi the shell refused.
// glfwInit reads XMODIFIERS to pick its XIM server; "@im=none" picks none. The
// variable is put back at once, so that child processes see the desktop's.
bool initGLFW(bool withoutXIM) {
  if (!withoutXIM) return glfwInit() == GLFW_TRUE;
  const char* desktop = std::getenv("XMODIFIERS");
  const std::optional<std::string> saved = desktop != nullptr ? std::optional<std::string>(desktop) : std::nullopt;
  ::setenv("XMODIFIERS", "@im=none", 1);
  const bool initialised = glfwInit() == GLFW_TRUE;
  if (saved) {
    ::setenv("XMODIFIERS", saved->c_str(), 1);
  } else {
    ::unsetenv("XMODIFIERS");
  }
  return initialised;
}

void setMainWindowHints(const config& configuration, bool scaleToMonitor) {
  if (configuration.windowInitialLocation.xpos != 0) Call(glfwWindowHint, GLFW_VISIBLE, GLFW_FALSE);
  if (scaleToMonitor) Call(glfwWindowHint, GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  if (configuration.windowAlwaysOnTop) Call(glfwWindowHint, GLFW_FLOATING, GLFW_TRUE);
  if (configuration.windowTransparent) Call(glfwWindowHint, GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  Call(glfwWindowHint, GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
  // WM_CLASS is read by the window manager when the window is mapped, so it is
  // fixed at creation; the title is not what desktops group by.
  const std::string id = ApplicationIDOf(configuration);
  Call(glfwWindowHintString, GLFW_X11_CLASS_NAME, id.c_str());
  Call(glfwWindowHintString, GLFW_X11_INSTANCE_NAME, id.c_str());
}

}  // namespace

Application::Application(tarnwick::config configuration)
    : config(std::move(configuration)),
      windowData_(std::make_unique<window::WindowUserData>()),
      input_(std::make_unique<window::InputDispatcher>()),
      builtins_(BuiltinInstances()),
      context_(std::make_unique<BuiltinContext>()),
      windowEvents_(std::make_unique<WindowEventListeners>()) {}

Application::~Application() = default;

Error Application::Run() {
  internal::recordMainThread();
  // Made before the start-up steps, so that the handlers stay for the whole close.
  std::unique_ptr<internal::close_signals::Installed> closeSignals;
  if (auto installed = internal::close_signals::Install()) {
    closeSignals = std::move(*installed);
  } else {
    internal::log::Line("WARNING signals end the app without an orderly close: " + installed.error().Text());
  }
  steps_ = std::make_unique<StartupSteps>(startupSteps(), onStep);
  Error error = startUp();
  // A signal that came during start-up: the app was asked to stop before it ran.
  if (int signal = internal::close_signals::Received(); !error && signal != 0) {
    error = Error(fmt::format("start-up interrupted by {}", internal::close_signals::Name(signal)));
  }
  if (!error) {
    if (closeSignals) closeOnSignal(*closeSignals);
    runMainLoop();
  }
  Shutdown();
  return error;
}

Error Application::startUp() {
  try {
    return steps_->Start();
  } catch (const internal::glfw::GlfwError& error) {
    // Start-up calls GLFW with the configuration's values; one it refuses ends
    // start-up like any other failure, not the process.
    return Error(error.what()).Wrap("starting the application");
  }
}

void Application::Shutdown() {
  if (steps_) steps_->Shutdown();
}

void Application::closeOnSignal(const internal::close_signals::Installed& signals) {
  EventLoop::Source source;
  source.fd = signals.Fd();
  source.onReady = [this, &signals](EventLoop::SourceEvents) {
    signals.Drain();
    const int signal = internal::close_signals::Received();
    if (signal == 0) return;
    internal::log::Printf("{} received: closing as a window-manager close does", internal::close_signals::Name(signal));
    Call(glfwSetWindowShouldClose, window.get(), GLFW_TRUE);
  };
  eventLoop_->AddSource(std::move(source));
}

std::vector<StartupStep> Application::startupSteps() {
  using Step = StartupStep;
  // A step that cannot fail.
  const auto always = [](std::function<void()> start) {
    return [start = std::move(start)] {
      start();
      return Error();
    };
  };
  return {
      // First of all, so that the portal's answer can be in by the first settings message.
      Step{"settings portal", always([this] { builtins_.settings->AskPortal(); }),
           [this] { builtins_.settings->Stop(); }},
      Step{"X connection", always([this] { openShellConnection(); }), [this] { shellConnection_.reset(); }},
      Step{"GLFW", [this] { return startGLFW(); },
           [] {
             // GLFW unloads the libraries it loaded, whose names a stack trace still being named reads.
             internal::log::FlushTraces();
             Call(glfwTerminate);
           }},
      Step{"wake-ups", always(openEmptyEvents), closeEmptyEvents},
      Step{"X connection watch", always([this] { watchConnection(); }), [this] { connectionWatch_.reset(); }},
      // Made before the main window, as GLFW makes its helper window: the windows
      // that follow the main window are all the app's.
      Step{"clipboard", always([this] { openClipboard(); }), [this] { closeClipboard(); }},
      Step{"main window", [this] { return createMainWindow(); }, [this] { window.reset(); }},
      Step{"desktop watch", always([this] { watchDesktop(); }), {}},
      // Made beside the rest of start-up, for the engine asks for it before its first frame.
      Step{"resource context", always([this] {
             resourceContext = std::make_unique<internal::resource_context::ResourceContext>(window.get());
             resourceContext->MakeAhead();
           }),
           [this] { resourceContext.reset(); }},
      Step{"window icon", [this] { return setWindowIcon(); }, {}},
      Step{"window title and size limits", [this] { return setTitleAndSizeLimits(); }, {}},
      Step{"engine wiring", always([this] { wireEngine(); }), {}},
      Step{"clipboard source", always([this] { watchClipboard(); }), [this] { unwatchClipboard(); }},
      Step{"engine cell", always([this] {
             windowData_->flutterEnginePointer = engine.get();
             Call(glfwSetWindowUserPointer, window.get(), static_cast<void*>(windowData_.get()));
           }),
           [this] { windowData_->flutterEnginePointer = nullptr; }},
      // From here on the engine stops first whenever Run returns, before any window
      // it draws into is destroyed, also when a plugin fails to start.
      Step{"engine", always([this] { startEngine(); }), [this] { endRun(); }},
      Step{"locale", always([this] { SendUserLocale(*engine); }), {}},
      Step{"displays", always([this] { notifyDisplays(); }), {}},
      Step{"accessibility", always([this] { startAccessibility(); }),
           [this] {
             context_->announce = {};
             input_->UseAccessibility(nullptr);
             accessibility_.reset();
           }},
      Step{"key events' engine", always([this] { context_->engine = engine.get(); }),
           [this] { context_->engine = nullptr; }},
      Step{"keyboard", always([this] { connectKeyboard(); }),
           [this] {
             context_->layouts = nullptr;
             keyboard_.reset();
           }},
      // The settings plugin's portal watcher hands its readings to the main loop, and
      // stops before the engine does, also when a later plugin fails to start.
      Step{"settings hand-over",
           always([this] { context_->wakeMainLoop = [loop = eventLoop_.get()] { loop->Wake(); }; }),
           [this] { builtins_.settings->Stop(); }},
      // Before the keyboard it asks and the main loop it is a source of.
      Step{"input method", always([this] { startInputMethod(); }), [this] { stopInputMethod(); }},
      Step{"built-ins' options",
           always([this] {
             context_->exitApplication = [this](int code) { exitApplication(code); };
             context_->popBehavior = config.popBehavior;
             context_->backOnEscape = config.backOnEscape;
             context_->unhandledPress = [textInput = builtins_.textInput](int key) {
               textInput->unhandledKeyPress(key);
             };
           }),
           {}},
      // The plugins' own teardown (ShutdownPlugin) is part of the engine's undo:
      // they go after the engine has stopped and the loop has closed, while the
      // windows are still there.
      Step{"plugins", [this] { return initializePlugins(); }, {}},
      Step{"initial route", always([this] { arrangeInitialRoute(*builtins_.platform, builtins_.navigation); }), {}},
      Step{"window manager",
           always([this] {
             windowManager_ = std::make_unique<WindowManager>(config.forcePixelRatio, contentScale_);
             windowManager_->glfwRefreshCallback(window.get());
           }),
           {}},
      Step{"window callbacks", always([this] { installWindowCallbacks(); }), {}},
  };
}

void Application::openShellConnection() {
  internal::x11::UseX11ForEGL();
  internal::x11::SurviveErrors();
  // The shell's own connection first: a server that never answers fails start-up
  // here, within the limit, rather than hanging in GLFW's open.
  Expected<std::unique_ptr<internal::x11::ShellConnection>> connection =
      internal::x11::ShellConnection::Open(xConnectTimeLimit);
  if (!connection) {
    // The connect goes on in a thread of its own inside Xlib, which nothing can
    // stop; the X libraries' exit handlers must not run under it. The line is the
    // launcher's failure line, and the process ends at once, as when the engine
    // does not start.
    internal::log::Raw(connection.error().Wrap("glfw init").Text());
    internal::log::Flush();
    std::_Exit(1);
  }
  shellConnection_ = std::move(*connection);
  // Before GLFW reads the same resources and sizes the window by them.
  if (shellConnection_) scaleToMonitor_ = takeContentScale(shellConnection_->Resources());
  // Without the connection GLFW's open fails too, as a rule; should it not, its
  // scale is unchecked, so the window is not sized by it and the scale is 1.
}

Error Application::startGLFW() {
  // Looked for before GLFW starts: GLFW's own XIM connection, which shows no
  // pre-edit, must then stay closed.
  if (std::optional<ime::Endpoint> found = ime::FindEndpoint()) {
    inputMethodEndpoint_ = std::make_unique<ime::Endpoint>(std::move(*found));
  }
  if (!initGLFW(inputMethodEndpoint_ != nullptr)) return internal::glfw::TakeFailure().Wrap("glfw init");
  return {};
}

void Application::watchConnection() {
  if (auto watch = internal::x11::ConnectionWatch::Start()) {
    connectionWatch_ = std::move(*watch);
  } else {
    internal::log::Line("WARNING " + watch.error().Text());
  }
}

Error Application::setTitleAndSizeLimits() {
  Call(glfwSetWindowTitle, window.get(), config.windowTitle.c_str());
  const windowDimensionLimits& limits = config.windowDimensionLimits;
  if (limits.minWidth == 0) return {};
  // GLFW refuses a minimum without a maximum, or a maximum below it.
  try {
    Call(glfwSetWindowSizeLimits, window.get(), toInt(limits.minWidth), toInt(limits.minHeight), toInt(limits.maxWidth),
         toInt(limits.maxHeight));
  } catch (const internal::glfw::GlfwError& error) {
    return Error(error.what()).Wrap("setting the window size limits");
  }
  return {};
}

void Application::startEngine() {
  if (Error error = engine->Run(static_cast<void*>(&windowData_->flutterEnginePointer), engineArguments())) {
    // The engine may have started threads of its own that use the windows and
    // the record; tearing them down now could pull them out from under it.
    internal::log::Line(error.Text());
    internal::log::Flush();
    std::_Exit(1);
  }
}

void Application::connectKeyboard() {
  // Without the keyboard's keymap, keys are named by what GLFW tells of them.
  if (auto keyboard = internal::xkbkeyboard::XkbKeyboard::Connect()) {
    keyboard_ = std::move(*keyboard);
    context_->layouts = keyboard_.get();
  } else {
    internal::log::Line("WARNING " + keyboard.error().Text() + "; keys are named as GLFW names them");
  }
}

void Application::startAccessibility() {
  // The desktop's own switch for toolkits' accessibility bridges: whoever sets it wants none.
  if (const char* off = std::getenv("NO_AT_BRIDGE"); off != nullptr && *off != '\0' && std::string_view(off) != "0") {
    return;
  }
  accessibility::BridgeHost host;
  host.applicationName = config.windowTitle;
  host.windowTitle = config.windowTitle;
  host.enableSemantics = [engine = engine.get()](bool enabled) { return engine->UpdateSemanticsEnabled(enabled); };
  host.sendAction = [engine = engine.get()](uint64_t node, FlutterSemanticsAction action,
                                            std::span<const uint8_t> data) {
    return engine->SendSemanticsAction(node, action, data);
  };
  // The view's pixels from the window's top-left corner on the screen.
  // Asked from inside a screen reader's request, which comes through C frames of
  // atk-bridge that no exception may cross: a GLFW failure is reported here.
  host.windowFrame = [window = window.get()] {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    try {
      Call(glfwGetWindowPos, window, &x, &y);
      Call(glfwGetFramebufferSize, window, &width, &height);
    } catch (const internal::glfw::GlfwError& error) {
      internal::log::Printf("recovered from panic in the accessibility window frame: {}", error.what());
      internal::log::StackTrace();
      return accessibility::Rect{};
    }
    return accessibility::Rect{double(x), double(y), double(x + width), double(y + height)};
  };
  // Gone before the engine stops (the step's undo): no semantics call reaches a stopped engine.
  accessibility_ = std::make_unique<accessibility::Bridge>(std::move(host));
  // GLib's descriptors and time-out join the main loop's one wait, so that AT-SPI
  // requests are answered while the loop sleeps; the set changes as atk-bridge
  // connects, so it is asked for anew before every wait. The wait's buffer is kept
  // for the run, so that an idle pass allocates nothing.
  waitForEvents_ = [this, windowSystem = std::move(waitForEvents_), all = std::vector<pollfd>()](
                       std::span<pollfd> loop, double timeoutSeconds) mutable {
    if (!accessibility_) {
      windowSystem(loop, timeoutSeconds);
      return;
    }
    accessibility::GlibPump& glib = accessibility_->Pump();
    std::span<pollfd> glibDescriptors = glib.Prepare(timeoutSeconds);
    all.assign(loop.begin(), loop.end());
    all.insert(all.end(), glibDescriptors.begin(), glibDescriptors.end());
    windowSystem(all, timeoutSeconds);
    std::copy_n(all.begin(), loop.size(), loop.begin());
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(loop.size()), all.end(), glibDescriptors.begin());
    glib.Dispatch();
  };
  context_->announce = [bridge = accessibility_.get()](const std::string& message, bool assertive) {
    bridge->Announce(message, assertive);
  };
  input_->UseAccessibility(accessibility_.get());
  accessibility_->WindowFocus(Call(glfwGetWindowAttrib, window.get(), GLFW_FOCUSED) == GLFW_TRUE);
}

Error Application::createMainWindow() {
  Expected<GLFWmonitor*> monitor = setWindowModeHints(config);
  if (!monitor) return monitor.error();
  internal::opengl::GLFWWindowHint();
  postEmptyEvent();
  setMainWindowHints(config, scaleToMonitor_);

  window.reset(glfwCreateWindow(toInt(config.windowInitialDimensions.width),
                                toInt(config.windowInitialDimensions.height), "Loading..", *monitor, nullptr));
  if (!window) return internal::glfw::TakeFailure().Wrap("creating glfw window");
  Call(glfwDefaultWindowHints);

  if (config.windowInitialLocation.xpos != 0) {
    Call(glfwSetWindowPos, window.get(), toInt(config.windowInitialLocation.xpos),
         toInt(config.windowInitialLocation.ypos));
    Call(glfwShowWindow, window.get());
  }
  return {};
}

bool Application::takeContentScale(const std::optional<std::string>& resources) {
  Expected<double> scale = internal::content_scale::FromResources(resources);
  const std::string refusal = scale ? std::string() : scale.error().Text();
  // Said once for each value refused, not again for every other resource that changes.
  if (!scale && refusal != contentScaleRefusal_) {
    internal::log::Line("ignoring " + refusal + "; the content scale is 1");
  }
  contentScaleRefusal_ = refusal;
  contentScale_ = scale.value_or(1.0);
  return scale.has_value();
}

void Application::watchDesktop() {
  if (!shellConnection_) return;
  shellConnection_->Watch(
      window.get(),
      {.resourcesChanged =
           [this](const std::optional<std::string>& resources) {
             const double before = contentScale_;
             takeContentScale(resources);
             if (windowManager_ == nullptr || contentScale_ == before) return;
             windowManager_->setContentScale(contentScale_);
             windowManager_->glfwRefreshCallback(window.get());
           },
       .windowDestroyed =
           [this] {
             // As a window-manager close: the loop ends at the start of its next pass.
             internal::log::Line("the main window was destroyed by another X client; closing the application");
             Call(glfwSetWindowShouldClose, window.get(), GLFW_TRUE);
           }});
}

void WindowDestroyer::operator()(GLFWwindow* window) const {
  Call(glfwDestroyWindow, window);
}

Error Application::setWindowIcon() {
  if (!config.windowIconProvider) return {};
  Expected<std::vector<Image>> images = config.windowIconProvider();
  if (!images) return images.error().Wrap("getting images from icon provider");
  std::vector<GLFWimage> icons;
  for (const Image& image : *images) {
    // GLFW reads width * height pixels of four bytes; a provider that gives fewer
    // must not make it read past the buffer.
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
      return Error(
                 fmt::format("image of {} x {} pixels holds {} bytes", image.width, image.height, image.pixels.size()))
          .Wrap("getting images from icon provider");
    }
  }
  fitIconToServer(*images);
  for (Image& image : *images) icons.push_back(GLFWimage{image.width, image.height, image.pixels.data()});
  Call(glfwSetWindowIcon, window.get(), static_cast<int>(icons.size()), icons.empty() ? nullptr : icons.data());
  return {};
}

void Application::fitIconToServer(std::vector<Image>& images) {
  const size_t maxItems = internal::x11::MaxPropertyItems32();
  if (iconPropertyItems(images) <= maxItems) return;
  const auto sizes = [](const std::vector<Image>& list) {
    std::string text;
    for (const Image& image : list)
      text += fmt::format("{}{} x {}", text.empty() ? "" : ", ", image.width, image.height);
    return text.empty() ? std::string("none") : text;
  };
  std::vector<Image> fitted = fitIconImages(images, maxItems);
  internal::log::Line("window icon of " + sizes(images) + " pixels is larger than the X server takes in one request; " +
                      "scaled down to " + sizes(fitted));
  images = std::move(fitted);
}

void Application::wireEngine() {
  engine = embedder::NewFlutterEngine();
  engine->AssetsPath = config.flutterAssetsPath;
  engine->IcuDataPath = config.icuDataPath;
  engine->ElfSnapshotPath = config.elfSnapshotpath;

  // Created first: the messenger and the texture registry wake the main loop
  // through it, which on the main thread costs no system call.
  eventLoop_ =
      newEventLoop(postEmptyEvent, [engine = engine.get()](const FlutterTask& task) { return engine->RunTask(task); });
  const auto wakeMainLoop = [loop = eventLoop_.get()] { loop->Wake(); };
  engine->TaskRunnerRunOnCurrentThread = [loop = eventLoop_.get()] { return loop->RunOnCurrentThread(); };
  engine->TaskRunnerPostTask = [loop = eventLoop_.get()](FlutterTask task, uint64_t targetTimeNanos) {
    loop->PostTask(task, targetTimeNanos);
  };

  messenger_ = std::make_unique<Messenger>(*engine, wakeMainLoop);
  engine->PlatfromMessage = [messenger = messenger_.get()](std::shared_ptr<embedder::PlatformMessage> message) {
    messenger->handlePlatformMessage(std::move(message));
  };
  engine->PlatformMessageRefused = [messenger =
                                        messenger_.get()](std::shared_ptr<const embedder::PlatformMessage> message) {
    messenger->refusePlatformMessage(std::move(message));
  };
  // The engine tells of a restart on its platform runner, which is the main thread.
  engine->PreEngineRestart = [this] {
    internal::assertMainThread();
    engineRestarting();
  };

  // The bridge is made after the engine starts; until then, and after it is gone, updates are dropped.
  engine->UpdateSemantics = [this](const FlutterSemanticsUpdate2& update) {
    if (accessibility_) accessibility_->Update(update);
  };

  textureRegistry_ = std::make_unique<TextureRegistry>(*engine, window.get(), wakeMainLoop);
  // The hand-overs, drained in this order in every pass.
  windowPositionTasker_ = std::make_shared<internal::tasker::Tasker>();
  eventLoop_->AddTasker(*windowPositionTasker_);
  eventLoop_->AddTasker(messenger_->EngineTasker());
  eventLoop_->AddTasker(textureRegistry_->EngineTasker());
  eventLoop_->AddTasker(builtins_.settings->MainThreadTasker());
  waitForEvents_ = watchWindowSystem(*eventLoop_, [keyEvents = builtins_.keyEvents] {
    // A key whose character did not come in this dispatch types none.
    keyEvents->flushHeldKey();
  });
  if (shellConnection_) {
    EventLoop::Source desktop;
    desktop.fd = shellConnection_->Descriptor();
    desktop.onReady = [connection = shellConnection_.get()](EventLoop::SourceEvents) { connection->Dispatch(); };
    desktop.prepare = [connection = shellConnection_.get()] { return connection->Queued(); };
    eventLoop_->AddSource(std::move(desktop));
  }
  wireVsync();
  engine->GLExternalTextureFrameCallback = [registry = textureRegistry_.get()](int64_t textureID, int64_t width,
                                                                               int64_t height) {
    return registry->handleExternalTexture(textureID, width, height);
  };

  // The engine draws into the main window's default framebuffer from its render
  // tasks, which run on the main thread; it loads resources through the shared
  // resource context, from a thread of its own.
  engine->GLMakeCurrent = [window = window.get()] {
    Call(glfwMakeContextCurrent, window);
    return true;
  };
  engine->GLClearCurrent = [resourceContext = resourceContext.get()] {
    Call(glfwMakeContextCurrent, nullptr);
    // GLFW lets go only of the contexts it made current; the resource context is not one.
    resourceContext->Release();
    return true;
  };
  engine->GLPresent = [window = window.get()] {
    Call(glfwSwapBuffers, window);
    return true;
  };
  engine->GLFboCallback = [] { return int32_t{0}; };
  engine->GLMakeResourceCurrent = [resourceContext = resourceContext.get()] { return resourceContext->MakeCurrent(); };
  engine->GLProcResolver = [](const std::string& name) {
    // An engine thread may look a function up before it has made a context
    // current; GLFW then has no address to give, and the engine gets none. With
    // the resource context current GLFW knows of no context either, and EGL answers.
    void* address = reinterpret_cast<void*>(glfwGetProcAddress(name.c_str()));
    internal::glfw::Check({GLFW_NO_CURRENT_CONTEXT});
    return address != nullptr ? address : internal::resource_context::ProcAddress(name.c_str());
  };
}

void Application::openClipboard() {
  auto opened = clipboard::XClipboard::Open(nullptr);
  if (!opened) {
    internal::log::Line("WARNING " + opened.error().Text() + "; the clipboard calls fail");
    return;
  }
  clipboard_ = std::move(*opened);
}

void Application::closeClipboard() {
  if (!clipboard_) return;
  context_->clipboard = nullptr;
  // Copied text outlives the application, as users expect, if a clipboard manager takes it.
  clipboard_->HandOver(std::chrono::seconds(1));
  clipboard_.reset();
}

void Application::watchClipboard() {
  if (!clipboard_) return;
  clipboard::XClipboard* clipboard = clipboard_.get();
  EventLoop* loop = eventLoop_.get();
  // The source's time-out follows the clipboard's next give-up, set before every
  // wait since a read may have started in any task or handler of the pass.
  auto id = std::make_shared<EventLoop::SourceID>(0);
  clipboardSource_ = id;
  *id = loop->AddSource(EventLoop::Source{
      .fd = clipboard->FileDescriptor(),
      .events = POLLIN,
      .onReady =
          [clipboard, loop, id](EventLoop::SourceEvents) {
            clipboard->Dispatch();
            // A broken connection would show as ready in every wait.
            if (clipboard->LostConnection()) loop->RemoveSource(*id);
          },
      .prepare =
          [clipboard, loop, id] {
            const auto deadline = clipboard->NextDeadline();
            loop->SetSourceTimeout(*id, deadline ? std::optional(std::max(std::chrono::nanoseconds::zero(),
                                                                          *deadline - std::chrono::steady_clock::now()))
                                                 : std::nullopt);
            return clipboard->HasQueuedEvents();
          },
      .timeout = std::nullopt,
  });
  context_->clipboard = clipboard;
}

void Application::unwatchClipboard() {
  if (!clipboardSource_) return;
  context_->clipboard = nullptr;
  eventLoop_->RemoveSource(*clipboardSource_);
}

void Application::wireVsync() {
  const vsync::Pacing pacing = config.framePacing == FramePacingTimer ? vsync::Pacing::Timer : vsync::Pacing::Vblank;
  vsync_ = std::make_unique<vsync::Vsync>(
      *eventLoop_, internal::x11::DisplayName(), internal::x11::WindowID(window.get()), pacing,
      [engine = engine.get()](intptr_t baton, uint64_t startNanos, uint64_t targetNanos) {
        if (Error error = engine->OnVsync(baton, startNanos, targetNanos)) internal::log::Line(error.Text());
      });
  if (config.framePacing != FramePacingEngine) {
    engine->VsyncCallback = [vsync = vsync_.get()](intptr_t baton) { vsync->RequestVsync(baton); };
  }
}

void Application::notifyDisplays() {
  std::vector<vsync::Monitor> monitors = vsync_->Monitors();
  // Without RandR there is nothing exact to tell; the engine keeps its defaults.
  if (monitors.empty()) return;
  float contentScale = 1.0F;
  Call(glfwGetWindowContentScale, window.get(), &contentScale, nullptr);
  if (Error error = engine->NotifyDisplayUpdate(
          vsync::EngineDisplays(monitors, static_cast<double>(contentScale), config.forcePixelRatio))) {
    internal::log::Line(error.Text());
  }
}

std::vector<std::string> Application::engineArguments() const {
  std::vector<std::string> arguments = config.vmArguments;
  if (!config.engineSwitchesFromEnvironment) return arguments;
  auto switches = EngineSwitches([](const char* name) { return std::getenv(name); });
  if (!switches) {
    internal::log::Line("WARNING no engine switches from the environment: " + switches.error().Text());
    return arguments;
  }
  // The first argument stands for the program's name, and the engine skips it.
  if (arguments.empty() && !switches->empty()) arguments.emplace_back();
  arguments.insert(arguments.end(), switches->begin(), switches->end());
  return arguments;
}

void Application::engineRestarting() {
  builtins_.textInput->engineRestarting();
  builtins_.keyEvents->engineRestarting();
  for (const std::shared_ptr<Plugin>& plugin : initializedPlugins_) {
    if (auto* restarted = dynamic_cast<PluginHotRestart*>(plugin.get())) restarted->OnHotRestart();
  }
}

void Application::endRun() {
  // Replies queued since the last pass still reach the engine with their bytes;
  // the engine record answers empty whatever is left.
  messenger_->EngineTasker().ExecuteTasks();
  // The engine is not to stop holding a frame request of its own.
  vsync_->AnswerAll();
  DropError(engine->Shutdown(), "its result changes nothing about the close");
  // The engine logs no more: its lines that came too late can be counted now.
  internal::log::ReportEngineLinesAfterClose();
  // The answers the engine will not give any more (calls to Dart still awaited)
  // reach their callbacks as errors, and sends queued meanwhile get its refusal.
  messenger_->EngineTasker().ExecuteTasks();
  // No caller waits for the main loop from here on, so a plugin may join a
  // thread that is still handing work over.
  eventLoop_->Close();
  // Its thread ends now; a refresh it was handing over has been refused.
  windowPositionDebouncer_ = nullptr;
  for (auto plugin = initializedPlugins_.rbegin(); plugin != initializedPlugins_.rend(); ++plugin) {
    if (auto* shutdownPlugin = dynamic_cast<PluginShutdown*>(plugin->get())) shutdownPlugin->ShutdownPlugin();
  }
  initializedPlugins_.clear();
  // No plugin pushes frames any more, and the engine draws none.
  textureRegistry_->StopUploads();
  // Last, since a plugin's teardown may be what lets a busy handler end.
  internal::threadpool::Handlers().Close(handlerPatience);
}

Error Application::initializePlugins() {
  for (const std::shared_ptr<Plugin>& plugin : config.plugins) {
    // A built-in gets what it works with before it starts.
    if (auto* builtin = dynamic_cast<builtinPlugin*>(plugin.get())) builtin->useContext(*context_);
    if (Error error = plugin->InitPlugin(*messenger_)) {
      return error.Wrap("failed to initialize plugin " + typeName(*plugin));
    }
    if (auto* glfwPlugin = dynamic_cast<PluginGLFW*>(plugin.get())) {
      if (Error error = glfwPlugin->InitPluginGLFW(window.get())) {
        return error.Wrap("failed to initialize glfw plugin " + typeName(*plugin));
      }
    }
    if (auto* texturePlugin = dynamic_cast<PluginTexture*>(plugin.get())) {
      if (Error error = texturePlugin->InitPluginTexture(*textureRegistry_)) {
        return error.Wrap("failed to initialize texture plugin " + typeName(*plugin));
      }
    }
    windowEvents_->Add(std::dynamic_pointer_cast<PluginWindowEvents>(plugin));
    initializedPlugins_.push_back(plugin);
  }
  return {};
}

void Application::installWindowCallbacks() {
  windowPositionDebouncer_ = internal::debounce::New(windowMoveSettleTime);
  input_->Install(window.get(), *windowData_,
                  {.windowManager = windowManager_.get(),
                   .keyEvents = builtins_.keyEvents.get(),
                   .textInput = builtins_.textInput.get(),
                   .lifecycle = builtins_.lifecycle.get(),
                   .listeners = windowEvents_.get(),
                   .scrollAmount = config.scrollAmount,
                   .moved = [this] {
                     placeCandidateWindow();
                     // Once the run has ended the tasker refuses the refresh at once, so the
                     // debouncer's thread never waits on a loop that is gone.
                     windowPositionDebouncer_(
                         [tasker = windowPositionTasker_, windowManager = windowManager_.get(), w = window.get()] {
                           tasker->Do([windowManager, w] { windowManager->glfwRefreshCallback(w); });
                         });
                   }});
}

void Application::startInputMethod() {
  if (!inputMethodEndpoint_) return;
  if (!keyboard_) {
    internal::log::Line("input method not used: the keyboard's keysyms are unknown");
    return;
  }
  ime::InputMethod::Hooks hooks{
      .deliver =
          [this](const ime::Key& key, bool late) {
            input_->DeliverKey(window.get(), key.key, key.scancode, key.action, key.mods);
            for (char32_t typed : key.chars) input_->DeliverChar(window.get(), typed);
            // Its characters have all come: the key need not wait for more.
            if (late) builtins_.keyEvents->flushHeldKey();
          },
      .commit = [textInput = builtins_.textInput](const std::string& text) { textInput->imeCommit(text); },
      .preedit = [textInput = builtins_.textInput](const std::string& text,
                                                   uint32_t cursor) { textInput->imePreedit(text, cursor); },
      .flush = [textInput = builtins_.textInput] { textInput->imeFlush(); },
      .keepPreedit = [textInput = builtins_.textInput] { textInput->imeKeepPreedit(); },
      .keySymAndState =
          [keyboard = keyboard_.get()](int xKeycode) {
            keyboard->CurrentLayout();
            const auto code = static_cast<xkb_keycode_t>(xKeycode);
            return std::pair<uint32_t, uint32_t>(xkb_state_key_get_one_sym(keyboard->State(), code),
                                                 xkb_state_serialize_mods(keyboard->State(), XKB_STATE_MODS_EFFECTIVE));
          },
      .surroundingText = [textInput = builtins_.textInput] { return textInput->imeSurroundingText(); },
      .deleteSurroundingText = [textInput = builtins_.textInput](
                                   int32_t offset, uint32_t count) { textInput->imeDeleteSurrounding(offset, count); },
  };
  const bool focused = Call(glfwGetWindowAttrib, window.get(), GLFW_FOCUSED) == GLFW_TRUE;
  inputMethod_ = ime::InputMethod::Start(*inputMethodEndpoint_, *eventLoop_, std::move(hooks), focused);
  if (!inputMethod_) return;
  input_->UseInputMethod(inputMethod_.get());
  context_->clientAttached = [method = inputMethod_.get()](bool attached) { method->SetClient(attached); };
  context_->clientConfigured = [method = inputMethod_.get()](const argSetClientConf& conf) {
    method->SetContentType(ime::ContentTypeOf(
        {conf.InputType.Name, conf.ObscureText, conf.EnableIMEPersonalizedLearning, conf.TextCapitalization}));
  };
  context_->composingCancelled = [method = inputMethod_.get()] { method->CancelComposing(); };
  context_->editingStateChanged = [method = inputMethod_.get()] { method->SurroundingTextChanged(); };
  context_->composingRectChanged = [this](double x, double y, double width, double height) {
    composingRect_ = {x, y, width, height};
    placeCandidateWindow();
  };
}

void Application::stopInputMethod() {
  if (!inputMethod_) return;
  context_->clientAttached = nullptr;
  context_->clientConfigured = nullptr;
  context_->composingCancelled = nullptr;
  context_->editingStateChanged = nullptr;
  context_->composingRectChanged = nullptr;
  input_->UseInputMethod(nullptr);
  inputMethod_.reset();
}

void Application::placeCandidateWindow() {
  if (!inputMethod_ || !composingRect_ || !windowManager_) return;
  // X window positions are in pixels, and the view's logical pixels scale by the pixel ratio.
  int windowX = 0;
  int windowY = 0;
  Call(glfwGetWindowPos, window.get(), &windowX, &windowY);
  const double ratio = windowManager_->pixelRatio();
  const auto [x, y, width, height] = *composingRect_;
  // Far outside any screen a value only needs to stay far outside it.
  const auto pixels = [ratio](double logical) { return toInt(std::llround(std::clamp(logical * ratio, -1e9, 1e9))); };
  inputMethod_->SetCursorLocation(windowX + pixels(x), windowY + pixels(y), pixels(width), pixels(height));
}

void Application::runMainLoop() {
  while (!Call(glfwWindowShouldClose, window.get())) eventLoop_->WaitForEvents(waitForEvents_);
  // Handler threads may still wake the loop; from here on that reaches GLFW no more.
  closeEmptyEvents();
  internal::log::ClosingLine("closing application");
}

void Application::exitApplication(int code) {
  // The messenger's queue, behind the answer to the exit call that the caller has
  // already queued there, so the framework gets that answer before the engine stops.
  // The main window's close flag then ends the loop as a window-manager close does.
  // After the end there is nothing left to end.
  const bool queued = messenger_->EngineTasker().Post([this, code] {
    exitCode = code;
    // A process's status is one byte: 256 would read as success.
    if (code < 0 || code > 255) {
      internal::log::Printf("the app asked to exit with code {}, which no process status holds: exiting with 1", code);
      exitCode = 1;
    }
    Call(glfwSetWindowShouldClose, window.get(), GLFW_TRUE);
  });
  if (queued) eventLoop_->Wake();
}

std::unique_ptr<Application> NewApplication(std::vector<Option> options) {
  auto application = std::make_unique<Application>(newApplicationConfig());
  for (const std::shared_ptr<Plugin>& plugin : BuiltinPlugins()) options.push_back(AddPlugin(plugin));
  for (const Option& option : options) option(application->config);
  return application;
}

Error Run(std::vector<Option> options) {
  int ignored = 0;
  return Run(std::move(options), ignored);
}

Error Run(std::vector<Option> options, int& exitCode) {
  // No thread waits inside the application once Run has returned. It is kept
  // all the same, never destroyed: a plugin thread that breaks the rule and uses
  // a channel after the run then gets the "engine not running" error rather
  // than freed memory.
  static Application* keptApplication = nullptr;
  keptApplication = NewApplication(std::move(options)).release();
  Error error = keptApplication->Run();
  exitCode = keptApplication->exitCode;
  if (!error) {
    internal::log::Flush();
    internal::close_signals::RaiseAgainIfInterrupted();
  }
  return error;
}

}  // namespace tarnwick

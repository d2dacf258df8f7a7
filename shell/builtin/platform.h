// The platform plugin: answers "flutter/platform" (clipboard text, "SystemNavigator.pop",
// "System.exitApplication", the framework-ready signal and the calls that mean nothing
// on a desktop). It does not answer haptics, sounds, orientations or system UI styles
// beyond a null reply, has no live text input, and never changes the window title.
//
// The clipboard is the shell's own (shell/clipboard): a read never waits on the
// application that owns the clipboard, so "Clipboard.getData" and
// "Clipboard.hasStrings" answer later, from the main loop, once the text is in.
//
// Thread rules: useContext, InitPlugin, InitPluginGLFW, useWindow and
// addFrameworkReadyCallback run on the main thread during start-up, before the main
// loop. The clipboard and pop handlers run on the main thread, where GLFW wants its
// window calls and the clipboard lives; the
// framework-ready callbacks run on the task of "SystemChrome.setApplicationSwitcherDescription",
// and "System.exitApplication" on a task of its own, beside the main thread (it may
// wait for the framework's answer). The callback list is not locked: it only grows
// before the main loop starts and is only read afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/builtin/builtin_context.h"
#include "shell/builtin/pop.h"
#include "shell/clipboard/clipboard.h"
#include "shell/plugin/errors.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/plugin.h"
#include "shell/plugin/value.h"

namespace tarnwick {

// The window calls of the platform plugin, so that its handlers can run against a
// fake window. Failures of the window system are thrown (internal::glfw::GlfwError);
// the method channel catches them at the call boundary. Main thread.
class platformWindow {
 public:
  virtual ~platformWindow() = default;
  virtual void Hide() = 0;
  virtual void Iconify() = 0;
  virtual void SetShouldClose() = 0;
};

// The platform plugin's window calls on a GLFW window.
std::unique_ptr<platformWindow> newGLFWPlatformWindow(GLFWwindow* window);

// What "System.exitApplication" asks for: to end at once, or only if the framework agrees.
enum class exitType { required, cancelable };

struct exitRequest {
  exitType type = exitType::required;
  int exitCode = 0;
};

// The arguments of "System.exitApplication", {"type": "required" | "cancelable",
// "exitCode": <int>}, as raw JSON; a missing exitCode is 0.
[[nodiscard]] Expected<exitRequest> decodeExitRequest(const plugin::Value& arguments);

// Whether the framework's answer to "System.requestAppExit" lets the application end:
// only {"response": "cancel"} keeps it running; an empty or failed answer does not.
[[nodiscard]] bool frameworkAllowsExit(const Expected<plugin::Value>& answer);

class platformPlugin : public PluginGLFW, public builtinPlugin {
 public:
  // The pop behaviour and the exit (copied), and the clipboard (read when a call
  // comes; null: the clipboard calls fail). Before InitPlugin.
  void useContext(const BuiltinContext& context) override;

  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;
  // Uses the GLFW window for the clipboard and for pop.
  [[nodiscard]] Error InitPluginGLFW(GLFWwindow* window) override;
  // Uses the given window calls instead of GLFW's.
  void useWindow(std::unique_ptr<platformWindow> window);

  // Runs callback each time the framework signals that it is up, on that handler's task.
  void addFrameworkReadyCallback(std::function<void()> callback);

  // The answer of a handler that answers later, once, on the main thread.
  using reply = std::function<void(Expected<plugin::Value> result)>;

  // The handlers of "flutter/platform"; arguments are the call's raw JSON text.
  [[nodiscard]] Expected<plugin::Value> handleClipboardSetData(const plugin::Value& arguments);
  // Answer {"text": ...} once the clipboard's owner has handed its text over (or
  // at once when the answer is known); null when the owner failed to.
  void handleClipboardGetData(const plugin::Value& arguments, reply answer);
  // Answers {"value": ...}: whether the clipboard holds text; false when its owner failed to hand it over.
  void handleClipboardHasString(const plugin::Value& arguments, reply answer);
  [[nodiscard]] Expected<plugin::Value> handleSystemNavigatorPop(const plugin::Value& arguments);
  [[nodiscard]] Expected<plugin::Value> handleWindowSetTitle(const plugin::Value& arguments);
  // Answers through reply, then ends the run if the application is to exit. Blocks on
  // the framework's answer for a cancelable request, so never on the main thread.
  void handleExitApplication(const plugin::Value& arguments, const plugin::MethodReply& reply);

 private:
  // The window calls, or a failure when no window has been given yet.
  [[nodiscard]] Expected<platformWindow*> requireWindow() const;

  tarnwick::popBehavior popBehavior_ = PopBehaviorNone;
  std::function<void(int exitCode)> exitApplication_;
  std::shared_ptr<plugin::MethodChannel> channel_;
  std::unique_ptr<platformWindow> window_;
  const BuiltinContext* context_ = &noBuiltinContext;
  std::vector<std::function<void()>> flutterInitialized_;
};

}  // namespace tarnwick

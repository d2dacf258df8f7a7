/*
 * Answers the framework's calls for the clipboard, for leaving or closing the app, and for the
 * window title. InitPlugin only registers the handlers; the window comes from InitPluginGLFW or
 * useWindow, and the clipboard, pop behavior and exit function from useContext. A handler that
 * needs a window, clipboard or exit function and finds none answers with an error. Clipboard reads
 * answer later, from the clipboard's own callback, while an exit request is answered before the
 * run is ended. The title call doubles as the sign that the framework is up and runs the
 * registered callbacks.
 */
#include "shell/builtin/platform.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "shell/builtin/json_arguments.h"
#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/plugin/json_method_codec.h"

namespace tarnwick {
namespace {

using plugin::Json;
using plugin::Value;

// Holds a borrowed GLFW window: destroying this object leaves the window itself open, and the
// window must outlive it.
class glfwPlatformWindow : public platformWindow {
 public:
  explicit glfwPlatformWindow(GLFWwindow* window) : window_(window) {}

  void Hide() override { internal::glfw::Call(glfwHideWindow, window_); }
  void Iconify() override { internal::glfw::Call(glfwIconifyWindow, window_); }
  // Sets only GLFW's close flag; the window stays until the code that polls the flag acts on it.
  void SetShouldClose() override { internal::glfw::Call(glfwSetWindowShouldClose, window_, GLFW_TRUE); }

 private:
  GLFWwindow* window_;
};

// {"text": ...}; a missing "text" (or JSON null, in place of the object or of the text) is the empty text.
Expected<std::string> decodeClipboardData(const Value& arguments) {
  auto json = plugin::ParseJSONArguments(arguments);
  if (!json) return Fail(json.error());
  if (json->is_null()) return std::string();
  if (!json->is_object()) return Fail(std::string("expected an object, got ") + json->type_name());
  auto text = json->find("text");
  if (text == json->end() || text->is_null()) return std::string();
  if (!text->is_string()) return Fail(std::string("expected \"text\" to be a string, got ") + text->type_name());
  return text->get<std::string>();
}

// A JSON string; JSON null is the empty string.
Expected<std::string> decodeString(const Value& arguments) {
  auto json = plugin::ParseJSONArguments(arguments);
  if (!json) return Fail(json.error());
  if (json->is_null()) return std::string();
  if (!json->is_string()) return Fail(std::string("expected a string, got ") + json->type_name());
  return json->get<std::string>();
}

// The method channel's answer for a handler that answers later: a failure is
// logged and answered as the channel answers a handler's returned error.
platformPlugin::reply answerThrough(plugin::MethodResult result, const char* method) {
  // The lambda is mutable because it owns the result and uses it up when answering. The method
  // name is kept as a bare pointer, so it must outlive the answer; the callers pass string
  // literals.
  return [result = std::move(result), method](Expected<Value> answer) mutable {
    if (answer) {
      result.Success(*answer);
      return;
    }
    const Error& error = answer.error();
    internal::log::Printf("handler for method '{}' on channel 'flutter/platform' returned an error: {}", method,
                          error.Text());
    // An error without a code is sent under the code "error", so the framework's side gets a code
    // in either case.
    result.Error(error.Code().empty() ? "error" : error.Code(), error.Text());
  };
}

Expected<Value> replyNull(const Value&) {
  internal::assertMainThread();
  return Value();
}

Json exitResponse(bool exit) {
  Json response;
  response["response"] = exit ? "exit" : "cancel";
  return response;
}

}  // namespace

// "type" is required, while a missing or null "exitCode" keeps the default of exitRequest. For
// example, {"type": "cancelable", "exitCode": 3} gives a cancelable request with code 3, and an
// exitCode of 3.0 is refused because JSON reads it as a floating-point number.
Expected<exitRequest> decodeExitRequest(const Value& arguments) {
  auto json = plugin::ParseJSONArguments(arguments);
  if (!json) return Fail(json.error());
  if (!json->is_object()) return Fail(std::string("expected an object, got ") + json->type_name());
  exitRequest request;
  auto type = json->find("type");
  if (type == json->end() || !type->is_string()) return Fail("\"type\" is not a string");
  if (*type == "required") {
    request.type = exitType::required;
  } else if (*type == "cancelable") {
    request.type = exitType::cancelable;
  } else {
    return Fail("unknown exit type " + type->get<std::string>());
  }
  auto code = json->find("exitCode");
  if (code == json->end() || code->is_null()) return request;
  if (!code->is_number_integer()) return Fail("\"exitCode\" is not an integer");
  // An unsigned JSON integer above the signed range reads as negative; compare as what it is.
  if (code->is_number_unsigned() ? code->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int>::max())
                                 : (code->get<int64_t>() < std::numeric_limits<int>::min() ||
                                    code->get<int64_t>() > std::numeric_limits<int>::max())) {
    return Fail("\"exitCode\" " + code->dump() + " is out of range");
  }
  // The range check above makes this cast lossless: 2147483647 still passes, 2147483648 has
  // already been refused.
  request.exitCode = static_cast<int>(code->get<int64_t>());
  return request;
}

// Only an explicit "cancel" stops the exit. A failed call, an answer that is not an object, or one
// without "response" lets it go on, so a framework that cannot answer does not keep the app open.
bool frameworkAllowsExit(const Expected<Value>& answer) {
  if (!answer) return true;
  auto json = plugin::ParseJSONArguments(*answer);
  if (!json || !json->is_object()) return true;
  auto response = json->find("response");
  return response == json->end() || *response != "cancel";
}

std::unique_ptr<platformWindow> newGLFWPlatformWindow(GLFWwindow* window) {
  return std::make_unique<glfwPlatformWindow>(window);
}

Error platformPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel_ = plugin::MethodChannel::NewMethodChannel(messenger, "flutter/platform", plugin::JSONMethodCodec::Shared());
  // The plugin owns its channel, and the built-in instance lives as long as the process: the handlers may hold `this`.
  channel_->HandleFuncSync("Clipboard.setData", [this](const Value& a) { return handleClipboardSetData(a); });
  channel_->HandleDeferred("Clipboard.getData", [this](const Value& a, plugin::MethodResult result) {
    handleClipboardGetData(a, answerThrough(std::move(result), "Clipboard.getData"));
  });
  channel_->HandleDeferred("Clipboard.hasStrings", [this](const Value& a, plugin::MethodResult result) {
    handleClipboardHasString(a, answerThrough(std::move(result), "Clipboard.hasStrings"));
  });
  channel_->HandleFuncSync("SystemNavigator.pop", [this](const Value& a) { return handleSystemNavigatorPop(a); });
  channel_->HandleFunc("SystemChrome.setApplicationSwitcherDescription",
                       [this](const Value& a) { return handleWindowSetTitle(a); });
  channel_->HandleFuncSync("SystemChrome.setSystemUIOverlayStyle", replyNull);
  channel_->HandleFuncSync("HapticFeedback.vibrate", replyNull);
  channel_->HandleFuncSync("SystemSound.play", replyNull);
  // This handler gets the reply object instead of returning a value, because it has to answer
  // first and end the run afterwards.
  channel_->HandleFuncWithReply("System.exitApplication", [this](const Value& a, const plugin::MethodReply& reply) {
    handleExitApplication(a, reply);
  });
  // Calls every current framework makes that mean nothing on this desktop: answered as it expects, without a line.
  for (const char* method : {"System.initializationComplete", "SystemChrome.setPreferredOrientations",
                             "SystemChrome.setEnabledSystemUIMode", "SystemChrome.restoreSystemUIOverlays"}) {
    channel_->HandleFuncSync(method, replyNull);
  }
  channel_->HandleFuncSync("LiveText.isLiveTextInputAvailable",
                           [](const Value&) -> Expected<Value> { return Value(Json(false)); });
  return {};
}

Error platformPlugin::InitPluginGLFW(GLFWwindow* window) {
  internal::assertMainThread();
  useWindow(newGLFWPlatformWindow(window));
  return {};
}

// The previous window object is destroyed here, so a pointer obtained earlier from requireWindow
// no longer holds.
void platformPlugin::useWindow(std::unique_ptr<platformWindow> window) {
  internal::assertMainThread();
  window_ = std::move(window);
}

// Callbacks run in the order they were added. Adding one does not run it, even if the framework is
// already up; it waits for the next title call.
void platformPlugin::addFrameworkReadyCallback(std::function<void()> callback) {
  internal::assertMainThread();
  flutterInitialized_.push_back(std::move(callback));
}

// The pop behavior and exit function are taken over now, so later changes to them in the context
// go unseen. The clipboard is read through the stored pointer on each call, so the context must
// outlive its use here.
void platformPlugin::useContext(const BuiltinContext& context) {
  internal::assertMainThread();
  popBehavior_ = context.popBehavior;
  exitApplication_ = context.exitApplication;
  context_ = &context;
}

Expected<platformWindow*> platformPlugin::requireWindow() const {
  if (!window_) return Fail("the platform plugin has no window yet");
  return window_.get();
}

// A null or missing text sets the clipboard to the empty string. For the cut at a NUL, five bytes
// with the NUL at index 2 shrink to two; without a NUL, find returns npos, the largest size, and
// min keeps the full length.
Expected<Value> platformPlugin::handleClipboardSetData(const Value& arguments) {
  internal::assertMainThread();
  auto text = decodeClipboardData(arguments);
  if (!text) return Fail(text.error().Wrap("failed to decode json arguments for handleClipboardSetData"));
  clipboard::Clipboard* clipboard = context_->clipboard;
  if (clipboard == nullptr) return Fail("the platform plugin has no clipboard");
  // Only the text before a NUL reaches the clipboard, as C strings have always cut it.
  text->resize(std::min(text->size(), text->find('\0')));
  clipboard->SetText(std::move(*text));
  return Value();
}

// Each path answers once. A null format decodes to the empty string and is refused like any other
// format that is not "text/plain".
void platformPlugin::handleClipboardGetData(const Value& arguments, reply answer) {
  internal::assertMainThread();
  auto format = decodeString(arguments);
  if (!format) {
    answer(Fail(format.error().Wrap("failed to decode json arguments for handleClipboardGetData")));
    return;
  }
  if (*format != "text/plain") {
    answer(Fail("obtaining mime type " + *format + " from clipboard is not yet supported in tarnwick"));
    return;
  }
  if (context_->clipboard == nullptr) {
    answer(Fail("the platform plugin has no clipboard"));
    return;
  }
  // The answer is moved away here, so every early return that uses it has to come before this
  // call.
  context_->clipboard->ReadText([answer = std::move(answer)](std::optional<std::string> text) {
    // No text at all is answered with null, whereas an empty text is answered as {"text": ""}.
    if (!text) {
      answer(Value());
      return;
    }
    Json data;
    data["text"] = std::move(*text);
    answer(Value(std::move(data)));
  });
}

void platformPlugin::handleClipboardHasString(const Value&, reply answer) {
  internal::assertMainThread();
  if (context_->clipboard == nullptr) {
    answer(Fail("the platform plugin has no clipboard"));
    return;
  }
  context_->clipboard->ReadText([answer = std::move(answer)](std::optional<std::string> text) {
    Json status;
    // Missing text and empty text both count as having no strings, so either gives {"value":
    // false}.
    status["value"] = text && !text->empty();
    answer(Value(std::move(status)));
  });
}

// The action is picked before the window is looked up, so PopBehaviorNone succeeds even without a
// window, and an unknown behavior is reported as such rather than as a missing window.
Expected<Value> platformPlugin::handleSystemNavigatorPop(const Value&) {
  internal::assertMainThread();
  void (platformWindow::*act)() = nullptr;
  switch (popBehavior_) {
    case PopBehaviorNone:
      return Value();
    case PopBehaviorHide:
      act = &platformWindow::Hide;
      break;
    case PopBehaviorIconify:
      act = &platformWindow::Iconify;
      break;
    case PopBehaviorClose:
      act = &platformWindow::SetShouldClose;
      break;
    default:
      return Fail("unknown pop behavior " + std::string(popBehaviorTypeName) + " not implemented by platform handler");
  }
  auto window = requireWindow();
  if (!window) return Fail(window.error());
  ((*window)->*act)();
  return Value();
}

void platformPlugin::handleExitApplication(const Value& arguments, const plugin::MethodReply& reply) {
  auto request = decodeExitRequest(arguments);
  if (!request) {
    reply(Fail(request.error().Wrap("failed to decode json arguments for handleExitApplication")));
    return;
  }
  // Checked before the framework is asked, so the app is not asked to agree to an exit that cannot
  // happen.
  if (!exitApplication_) {
    reply(Fail("the platform plugin cannot end the run"));
    return;
  }
  // A window-manager close never asks; only a cancelable request from the app does.
  const bool exit = request->type == exitType::required ||
                    frameworkAllowsExit(channel_->InvokeMethodWithReply("System.requestAppExit", Value()));
  // A required exit skips the question through the short-circuit above. A cancelable one answered
  // with {"response": "cancel"} makes exit false: the caller gets "cancel" and the run goes on.
  reply(Value(exitResponse(exit)));
  // After the answer, so the framework has it before the engine stops.
  if (exit) exitApplication_(request->exitCode);
}

// The title in the arguments is not used; the answer is null once the callbacks have run, whatever
// they did.
Expected<Value> platformPlugin::handleWindowSetTitle(const Value&) {
  // The callbacks stay registered: every such call runs all of them again.
  for (const auto& callback : flutterInitialized_) callback();
  return Value();
}

}  // namespace tarnwick

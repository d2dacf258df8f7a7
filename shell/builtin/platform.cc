#include "shell/builtin/platform.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "shell/builtin/json_arguments.h"
#include "shell/internal/glfw_binding.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/x11.h"
#include "shell/plugin/json_method_codec.h"

namespace tarnwick {
namespace {

using plugin::Json;
using plugin::Value;

class glfwPlatformWindow : public platformWindow {
 public:
  explicit glfwPlatformWindow(GLFWwindow* window) : window_(window) {}

  void SetClipboardString(const std::string& text) override {
    internal::glfw::Call(glfwSetClipboardString, window_, text.c_str());
  }

  // GLFW answers a paste with the whole text in one request to the X server.
  size_t MaxClipboardBytes() override { return internal::x11::MaxPropertyBytes(); }

  std::string GetClipboardString() override {
    // An empty clipboard, or one that holds no text, is reported as FormatUnavailable:
    // that is "no text", not a failure.
    const char* text = glfwGetClipboardString(window_);
    internal::glfw::Check({GLFW_FORMAT_UNAVAILABLE});
    return text != nullptr ? std::string(text) : std::string();
  }

  void Hide() override { internal::glfw::Call(glfwHideWindow, window_); }
  void Iconify() override { internal::glfw::Call(glfwIconifyWindow, window_); }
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

// Another application may offer clipboard bytes that are not UTF-8. Each malformed
// sequence becomes U+FFFD, so the text still reaches the framework instead of
// making the JSON reply fail.
std::string asUTF8(const std::string& text) {
  std::string utf8;
  icu::UnicodeString::fromUTF8(text).toUTF8String(utf8);
  return utf8;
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
  request.exitCode = static_cast<int>(code->get<int64_t>());
  return request;
}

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
  channel_->HandleFuncSync("Clipboard.getData", [this](const Value& a) { return handleClipboardGetData(a); });
  channel_->HandleFuncSync("Clipboard.hasStrings", [this](const Value& a) { return handleClipboardHasString(a); });
  channel_->HandleFuncSync("SystemNavigator.pop", [this](const Value& a) { return handleSystemNavigatorPop(a); });
  channel_->HandleFunc("SystemChrome.setApplicationSwitcherDescription",
                       [this](const Value& a) { return handleWindowSetTitle(a); });
  channel_->HandleFuncSync("SystemChrome.setSystemUIOverlayStyle", replyNull);
  channel_->HandleFuncSync("HapticFeedback.vibrate", replyNull);
  channel_->HandleFuncSync("SystemSound.play", replyNull);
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

void platformPlugin::useWindow(std::unique_ptr<platformWindow> window) {
  internal::assertMainThread();
  window_ = std::move(window);
}

void platformPlugin::addFrameworkReadyCallback(std::function<void()> callback) {
  internal::assertMainThread();
  flutterInitialized_.push_back(std::move(callback));
}

Expected<platformWindow*> platformPlugin::requireWindow() const {
  if (!window_) return Fail("the platform plugin has no window yet");
  return window_.get();
}

Expected<Value> platformPlugin::handleClipboardSetData(const Value& arguments) {
  internal::assertMainThread();
  auto text = decodeClipboardData(arguments);
  if (!text) return Fail(text.error().Wrap("failed to decode json arguments for handleClipboardSetData"));
  auto window = requireWindow();
  if (!window) return Fail(window.error());
  // Only the text before a NUL reaches the clipboard. Text the window system could
  // not hand over would end the application at the other side's paste.
  size_t length = std::min(text->size(), text->find('\0'));
  size_t most = (*window)->MaxClipboardBytes();
  if (length > most) {
    return Fail(fmt::format("clipboard text of {} bytes is more than the X server takes in one request ({} bytes)",
                            length, most));
  }
  (*window)->SetClipboardString(*text);
  return Value();
}

Expected<Value> platformPlugin::handleClipboardGetData(const Value& arguments) {
  internal::assertMainThread();
  auto format = decodeString(arguments);
  if (!format) return Fail(format.error().Wrap("failed to decode json arguments for handleClipboardGetData"));
  if (*format != "text/plain") {
    return Fail("obtaining mime type " + *format + " from clipboard is not yet supported in tarnwick");
  }
  auto window = requireWindow();
  if (!window) return Fail(window.error());
  Json reply;
  reply["text"] = asUTF8((*window)->GetClipboardString());
  return Value(std::move(reply));
}

Expected<Value> platformPlugin::handleClipboardHasString(const Value&) {
  internal::assertMainThread();
  auto window = requireWindow();
  if (!window) return Fail(window.error());
  Json reply;
  reply["value"] = !(*window)->GetClipboardString().empty();
  return Value(std::move(reply));
}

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
  if (!exitApplication_) {
    reply(Fail("the platform plugin cannot end the run"));
    return;
  }
  // A window-manager close never asks; only a cancelable request from the app does.
  const bool exit = request->type == exitType::required ||
                    frameworkAllowsExit(channel_->InvokeMethodWithReply("System.requestAppExit", Value()));
  reply(Value(exitResponse(exit)));
  // After the answer, so the framework has it before the engine stops.
  if (exit) exitApplication_(request->exitCode);
}

Expected<Value> platformPlugin::handleWindowSetTitle(const Value&) {
  // The callbacks stay registered: every such call runs all of them again.
  for (const auto& callback : flutterInitialized_) callback();
  return Value();
}

}  // namespace tarnwick

#include "shell/internal/x_errors.h"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <mutex>
#include <set>
#include <string_view>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

// For the names of the extensions this process has opened, which only Xlib's own
// record of the display holds; read as Xlib's default handler reads it. Last, for
// it defines macros (min, max) that the headers above must not see.
#include <X11/Xlibint.h>

namespace tarnwick::internal::x11 {
namespace {

// The first request code of extensions: codes below it are the core protocol's.
constexpr int firstExtensionRequest = 128;

std::mutex forgottenLock;
std::set<unsigned long>& forgotten() {
  static std::set<unsigned long> resources;
  return resources;
}

std::string databaseText(Display* display, const std::string& key, std::string_view fallback) {
  char text[256] = {};
  XGetErrorDatabaseText(display, "XRequest", key.c_str(), std::string(fallback).c_str(), text, sizeof text);
  return text;
}

// "X_ChangeProperty", "RANDR.GetScreenResources" or, for an extension this
// process has not opened through Xlib (the driver's), the bare codes.
std::string requestName(Display* display, int requestCode, int minorCode) {
  if (requestCode < firstExtensionRequest) {
    return databaseText(display, std::to_string(requestCode), "request " + std::to_string(requestCode));
  }
  for (_XExtension* extension = display->ext_procs; extension != nullptr; extension = extension->next) {
    if (extension->codes.major_opcode != requestCode || extension->name == nullptr) continue;
    const std::string fallback = fmt::format("{}.{}", extension->name, minorCode);
    return databaseText(display, fallback, fallback);
  }
  return fmt::format("request {}.{}", requestCode, minorCode);
}

int onError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard guard(forgottenLock);
    if (forgotten().contains(error->resourceid)) return 0;
  }
  log::Line(ErrorLine(display, error->error_code, error->request_code, error->minor_code, error->resourceid));
  return 0;
}

}  // namespace

void SurviveErrors() {
  assertMainThread();
  XSetErrorHandler(onError);
}

void Forget(unsigned long resource) {
  std::lock_guard guard(forgottenLock);
  forgotten().insert(resource);
}

std::string ErrorLine(Display* display, int errorCode, int requestCode, int minorCode, unsigned long resource) {
  char text[256] = {};
  XGetErrorText(display, errorCode, text, sizeof text);
  return fmt::format("X error {} from {} on resource {:#x}; going on", text,
                     requestName(display, requestCode, minorCode), resource);
}

}  // namespace tarnwick::internal::x11

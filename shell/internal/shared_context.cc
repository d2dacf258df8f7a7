/*
 * Creates EGL contexts that share objects with an existing one, and wraps them for use on other
 * threads. Make takes the configuration from the given context and builds the new context with it,
 * plus a pbuffer if one is needed. ForWindow gets both inputs from GLFW and hands the result to a
 * SharedContext, which destroys the two handles at its end. Failures on the way come back as
 * Expected errors.
 */
#include "shell/internal/shared_context.h"

#define GLFW_INCLUDE_NONE
#include <EGL/eglext.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_EGL
#include <GLFW/glfw3native.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/opengl.h"

namespace tarnwick::internal::shared_context {
namespace {

// eglGetError also resets the calling thread's error, so this must run on the same thread, before
// any further EGL call.
Error eglFailure(std::string_view call) {
  return Error(fmt::format("{} failed with EGL error 0x{:04x}", call, eglGetError()));
}

bool hasExtension(EGLDisplay display, std::string_view name) {
  const char* list = eglQueryString(display, EGL_EXTENSIONS);
  if (list == nullptr) return false;
  std::string_view rest(list);
  // Compares whole names, as a substring search would also accept a longer name containing this
  // one. With "A BC" the first pass compares "A" and drops two characters, the second compares
  // "BC" and stops, as no space is left.
  while (!rest.empty()) {
    const size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

Expected<Handles> Make(EGLDisplay display, EGLContext shared) {
  if (display == EGL_NO_DISPLAY || shared == EGL_NO_CONTEXT) return Fail("the main window has no EGL context");
  // The main window's configuration: a context shares objects only with a compatible one.
  EGLint configID = 0;
  if (!eglQueryContext(display, shared, EGL_CONFIG_ID, &configID)) return Fail(eglFailure("eglQueryContext"));
  const EGLint wanted[] = {EGL_CONFIG_ID, configID, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  if (!eglChooseConfig(display, wanted, &config, 1, &found)) return Fail(eglFailure("eglChooseConfig"));
  // No match is not an EGL failure: eglChooseConfig then succeeds with found at 0, so the count
  // needs its own check.
  if (found != 1) return Fail("no EGL configuration of the main window's id");
  // eglCreateContext makes a context for the API bound on the calling thread, OpenGL ES by
  // default, so this has to come first.
  if (!eglBindAPI(EGL_OPENGL_API)) return Fail(eglFailure("eglBindAPI"));
  // What the main window's context is.
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION_KHR,
                               opengl::ContextMajorVersion,
                               EGL_CONTEXT_MINOR_VERSION_KHR,
                               opengl::ContextMinorVersion,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR,
                               EGL_CONTEXT_FLAGS_KHR,
                               EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR,
                               EGL_NONE};
  Handles made;
  made.context = eglCreateContext(display, config, shared, attributes);
  if (made.context == EGL_NO_CONTEXT) return Fail(eglFailure("eglCreateContext"));
  if (!hasExtension(display, "EGL_KHR_surfaceless_context")) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    made.surface = eglCreatePbufferSurface(display, config, size);
    if (made.surface == EGL_NO_SURFACE) {
      // The error is read before the cleanup, because eglDestroyContext sets it anew. Handles
      // frees nothing itself, so the context is destroyed by hand.
      Error failure = eglFailure("eglCreatePbufferSurface");
      eglDestroyContext(display, made.context);
      return Fail(failure);
    }
  }
  return made;
}

Expected<std::unique_ptr<SharedContext>> SharedContext::ForWindow(GLFWwindow* window) {
  assertMainThread();
  if (window == nullptr) return Fail("there is no main window to share objects with");
  const EGLDisplay display = glfw::Call(glfwGetEGLDisplay);
  Expected<Handles> made = Make(display, glfw::Call(glfwGetEGLContext, window));
  if (!made) return Fail(made.error());
  return std::make_unique<SharedContext>(display, *made);
}

SharedContext::~SharedContext() {
  eglDestroyContext(display_, handles_.context);
  if (handles_.surface != EGL_NO_SURFACE) eglDestroySurface(display_, handles_.surface);
}

bool SharedContext::MakeCurrent() {
  // The bound API is the calling thread's own, and EGL names the current context by it.
  return eglBindAPI(EGL_OPENGL_API) && eglMakeCurrent(display_, handles_.surface, handles_.surface, handles_.context);
}

bool SharedContext::Release() {
  // A different context that is current on this thread stays current.
  if (eglGetCurrentContext() != handles_.context) return false;
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void* SharedContext::ProcAddress(const char* name) {
  if (eglGetCurrentContext() != handles_.context) return nullptr;
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace tarnwick::internal::shared_context

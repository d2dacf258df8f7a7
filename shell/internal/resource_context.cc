#include "shell/internal/resource_context.h"

#define GLFW_INCLUDE_NONE
#include <EGL/egl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_EGL
#include <GLFW/glfw3native.h>

#include <atomic>
#include <system_error>

#include "shell/internal/currentthread.h"
#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/shared_context.h"

namespace tarnwick::internal::resource_context {
struct ResourceContext::Egl {
  EGLDisplay display = EGL_NO_DISPLAY;  // GLFW's, for all its windows
  EGLContext shared = EGL_NO_CONTEXT;   // the main window's
  // Set once, after the surface, by whichever thread makes the context; read without
  // the mutex by Release, which the main thread calls around its frames and must not
  // wait there while another thread makes the context.
  std::atomic<EGLContext> context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;  // stays EGL_NO_SURFACE where EGL takes a context without one
};

ResourceContext::ResourceContext(GLFWwindow* mainWindow) : egl_(std::make_unique<Egl>()) {
  assertMainThread();
  egl_->display = glfw::Call(glfwGetEGLDisplay);
  egl_->shared = glfw::Call(glfwGetEGLContext, mainWindow);
}

ResourceContext::~ResourceContext() {
  assertMainThread();
  if (maker_.joinable()) maker_.join();
  // A thread that still has the context current keeps it until it lets go: EGL defers the destruction.
  if (EGLContext context = egl_->context.load(); context != EGL_NO_CONTEXT) eglDestroyContext(egl_->display, context);
  if (egl_->surface != EGL_NO_SURFACE) eglDestroySurface(egl_->display, egl_->surface);
}

std::string ResourceContext::make() {
  Expected<shared_context::Handles> made = shared_context::Make(egl_->display, egl_->shared);
  if (!made) return made.error().Text();
  egl_->surface = made->surface;
  egl_->context = made->context;
  return {};
}

void ResourceContext::makeOnce() {
  if (tried_) return;
  tried_ = true;
  if (std::string failure = make(); !failure.empty()) {
    log::Line("WARNING error creating the resource context: " + failure);
  }
}

void ResourceContext::MakeAhead() {
  assertMainThread();
  if (maker_.joinable()) return;
  try {
    // The maker thread: takes the lock first thing, so an engine asking meanwhile waits for the context.
    maker_ = std::thread([this] {
      currentthread::SetName("tarnwick-glres");
      std::lock_guard lock(mutex_);
      makeOnce();
    });
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): not an error, only no head start
    // No thread to spare: the first MakeCurrent makes the context instead.
  }
}

bool ResourceContext::MakeCurrent() {
  std::lock_guard lock(mutex_);
  makeOnce();
  const EGLContext context = egl_->context.load();
  if (context == EGL_NO_CONTEXT) return false;
  // The bound API is the calling thread's own, and EGL names the current context by it.
  return eglBindAPI(EGL_OPENGL_API) && eglMakeCurrent(egl_->display, egl_->surface, egl_->surface, context);
}

bool ResourceContext::Release() {
  const EGLContext context = egl_->context.load();
  if (context == EGL_NO_CONTEXT || eglGetCurrentContext() != context) return false;
  return eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void* ProcAddress(const char* name) {
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) return nullptr;
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace tarnwick::internal::resource_context

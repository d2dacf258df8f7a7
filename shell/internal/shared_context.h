// OpenGL contexts that share the main window's objects and have no window of
// their own: the engine's resource context and the contexts plugins render
// their textures in. Where EGL insists on a surface, a context gets a 1 x 1
// pbuffer.
//
// Thread rules: Make on any thread. ForWindow on the main thread (it asks GLFW
// for the window's EGL handles). A SharedContext is made current and released
// on whichever thread uses it, and destroyed on any thread before GLFW is
// terminated; a thread that still has it current keeps it until it lets go (EGL
// defers the destruction).
#pragma once

#include <EGL/egl.h>

#include <memory>

#include "shell/plugin/errors.h"
#include "shell/plugin/texture_registrar.h"

struct GLFWwindow;

namespace tarnwick::internal::shared_context {

// A context and its surface (EGL_NO_SURFACE where EGL takes a context without one).
struct Handles {
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
};

// Makes a context of the main window's kind (OpenGL 3.3 core, forward
// compatible, its configuration) sharing the objects of `shared`.
[[nodiscard]] Expected<Handles> Make(EGLDisplay display, EGLContext shared);

class SharedContext : public GLContext {
 public:
  SharedContext(EGLDisplay display, Handles handles) : display_(display), handles_(handles) {}
  ~SharedContext() override;
  SharedContext(const SharedContext&) = delete;
  SharedContext& operator=(const SharedContext&) = delete;

  // A new context in the share group of the window's.
  [[nodiscard]] static Expected<std::unique_ptr<SharedContext>> ForWindow(GLFWwindow* window);

  [[nodiscard]] bool MakeCurrent() override;
  bool Release() override;
  [[nodiscard]] void* ProcAddress(const char* name) override;

 private:
  EGLDisplay display_;
  Handles handles_;
};

}  // namespace tarnwick::internal::shared_context

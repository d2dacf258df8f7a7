// The OpenGL context the engine loads resources through (textures, shaders)
// while the main window's context draws: it shares the main context's objects
// and has no window of its own, only a 1 x 1 pbuffer where EGL insists on a
// surface.
//
// It is made on the thread that first asks for it, when it asks. Making one is
// slow on a software renderer (llvmpipe sets up buffers and threads for every
// context), and EGL holds its display lock meanwhile, so making it ahead on a
// thread of its own would only stall the main thread's first frame on that lock.
//
// Thread rules: made and destroyed on the main thread, after the main window
// exists and before it is destroyed, with no other thread still using the
// context. MakeCurrent and Release on any thread, the engine's resource thread
// in practice. ProcAddress on any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

struct GLFWwindow;

namespace tarnwick::internal::resource_context {

class ResourceContext {
 public:
  explicit ResourceContext(GLFWwindow* mainWindow);
  ~ResourceContext();
  ResourceContext(const ResourceContext&) = delete;
  ResourceContext& operator=(const ResourceContext&) = delete;

  // Makes the context on the first call (a failure is told once, as a warning
  // line) and makes it current on the calling thread. False when it could not
  // be made or made current.
  bool MakeCurrent();
  // Lets go of the context when it is current on the calling thread; true then.
  bool Release();

 private:
  struct Egl;
  [[nodiscard]] std::string make();  // under mutex_; gives the failure

  std::unique_ptr<Egl> egl_;
  std::mutex mutex_;    // held by the thread making the context, so that a second asker waits for it
  bool tried_ = false;  // under mutex_
};

// The address of an OpenGL function for the calling thread. GLFW gives none on
// a thread whose current context it did not make current itself (the resource
// context's); EGL's loader gives the same entry points there.
void* ProcAddress(const char* name);

}  // namespace tarnwick::internal::resource_context

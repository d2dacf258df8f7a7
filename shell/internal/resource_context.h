// The OpenGL context the engine loads resources through (textures, shaders)
// while the main window's context draws: it shares the main context's objects
// and has no window of its own, only a 1 x 1 pbuffer where EGL insists on a
// surface.
//
// Making one is slow on a software renderer (llvmpipe sets up buffers and
// threads for every context, some 7 ms), and an engine asks for it while it
// starts, before its first frame. So MakeAhead makes it on a thread of its own
// while the main thread goes on starting up; the first MakeCurrent waits for
// that thread, or makes the context itself where nothing made it ahead.
//
// Thread rules: made, MakeAhead and destroyed on the main thread, after the
// main window exists and before it is destroyed, with no other thread still
// using the context. MakeCurrent and Release on any thread, the engine's
// resource thread in practice. ProcAddress on any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct GLFWwindow;

namespace tarnwick::internal::resource_context {

class ResourceContext {
 public:
  explicit ResourceContext(GLFWwindow* mainWindow);
  ~ResourceContext();
  ResourceContext(const ResourceContext&) = delete;
  ResourceContext& operator=(const ResourceContext&) = delete;

  // Starts making the context on a thread of its own; at most once.
  void MakeAhead();
  // Makes the context on the first call unless MakeAhead did or is doing so (a
  // failure is told once, as a warning line), and makes it current on the
  // calling thread. False when it could not be made or made current.
  bool MakeCurrent();
  // Lets go of the context when it is current on the calling thread; true then.
  bool Release();

 private:
  struct Egl;
  [[nodiscard]] std::string make();  // under mutex_; gives the failure
  void makeOnce();                   // under mutex_

  std::unique_ptr<Egl> egl_;
  std::mutex mutex_;    // held by the thread making the context, so that a second asker waits for it
  bool tried_ = false;  // under mutex_
  std::thread maker_;   // MakeAhead's; joined by the destructor
};

// The address of an OpenGL function for the calling thread. GLFW gives none on
// a thread whose current context it did not make current itself (the resource
// context's); EGL's loader gives the same entry points there.
void* ProcAddress(const char* name);

}  // namespace tarnwick::internal::resource_context

// External textures: plugins show their own pixels inside the Flutter scene.
// A plugin registers a handler and gets a texture id; when the engine draws a
// frame holding that texture, handleExternalTexture asks the handler for pixels,
// uploads them into an OpenGL texture of the main window's context and names
// that texture to the engine. A GPU texture's handler gives a texture of its
// own instead: the main window's context waits on its fence and the engine
// draws it as it is.
//
// Thread rules: handleExternalTexture runs on the main thread (the engine calls
// it from its render tasks). RegisterTexture, UnregisterTexture and
// MarkTextureFrameAvailable may be called from any thread; every engine call and
// every OpenGL call they cause happens on the main thread: off it they are queued
// on EngineTasker(), which the main loop drains once per pass, and the caller
// blocks until they have run. Once the main loop has ended they give the
// engine's "engine not running" error at once. The handler table is guarded by
// a readers-writer lock held only for look-ups and updates; handlers run with
// no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "shell/embedder/embedder.h"
#include "shell/internal/tasker.h"
#include "shell/plugin/errors.h"
#include "shell/plugin/texture_registrar.h"
#include "shell/texture_uploader.h"

struct GLFWwindow;

namespace tarnwick {

class TextureRegistry : public TextureRegistrar {
 public:
  // wakeMainLoop ends the main loop's wait for window events; any thread calls it.
  // The shell's postEmptyEvent unless a test watches the wake-ups itself.
  TextureRegistry(embedder::FlutterEngine& engine, GLFWwindow* window, std::function<void()> wakeMainLoop = {});
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;

  // The engine's external-texture frame callback. Empty when there is nothing to draw. Main thread.
  std::optional<embedder::FlutterOpenGLTexture> handleExternalTexture(int64_t textureID, int64_t width, int64_t height);

  // Stops the upload thread, deleting its textures, once the engine no longer
  // draws and no plugin pushes any more; before the main window goes. Main thread.
  void StopUploads();

  // Work queued for the main thread; drained by the main loop.
  internal::tasker::Tasker& EngineTasker() { return engineTasker; }

  // Registers a handler under a fresh texture id and tells the engine of it. Any thread.
  [[nodiscard]] Expected<int64_t> RegisterTexture(ExternalTextureHanlderFunc handle) override;
  [[nodiscard]] Expected<int64_t> RegisterGpuTexture(GpuTextureHandlerFunc handle) override;
  // The first one starts the upload thread with its context.
  [[nodiscard]] Expected<int64_t> RegisterPushedTexture() override;
  // Removes the handler, tells the engine, and deletes its OpenGL texture. Any thread.
  [[nodiscard]] Error UnregisterTexture(int64_t textureID) override;
  // Tells the engine that the handler has a new frame to show. Any thread.
  [[nodiscard]] Error MarkTextureFrameAvailable(int64_t textureID) override;
  [[nodiscard]] Error MarkTextureFrameAvailable(int64_t textureID, std::shared_ptr<const PixelBuffer> frame) override;
  // Makes the context on the main thread, which alone may ask GLFW for the window's. Any thread.
  [[nodiscard]] Expected<std::unique_ptr<GLContext>> CreateGLContext() override;

 private:
  struct externalTextureHanlder {
    ExternalTextureHanlderFunc handle;  // a pixel texture's, or empty
    GpuTextureHandlerFunc gpu;          // a GPU texture's, or empty
    bool pushed = false;                // a pushed texture's frames are the uploader's
    // Written only on the main thread: the texture holding this registration's
    // pixels (0 until the first frame), and whether it has been unregistered
    // meanwhile (a handler may unregister itself while the engine draws).
    uint32_t texture = 0;
    bool removed = false;
    // The size of the texture's image: a pixel frame of that size is written into it.
    int imageWidth = 0;
    int imageHeight = 0;
  };

  // Main thread: the frame of a GPU texture, with its fence waited on.
  std::optional<embedder::FlutterOpenGLTexture> gpuFrame(int64_t textureID, externalTextureHanlder& registration,
                                                         int64_t width, int64_t height);
  Expected<int64_t> add(externalTextureHanlder registration);
  std::shared_ptr<TextureUploader> uploaderNow();
  bool onMainThread() const;
  // Runs f on the main thread, now when already there. Blocks until f has run;
  // false, with f not run, once the main loop has ended.
  bool runOnMainThread(const std::function<void()>& f);
  std::shared_ptr<externalTextureHanlder> lookUp(int64_t textureID);
  // Main thread: makes the window's context current; false (with a line) when it cannot.
  bool makeContextCurrent();

  GLFWwindow* window;
  embedder::FlutterEngine& engine;
  std::function<void()> wakeMainLoop;
  std::map<int64_t, std::shared_ptr<externalTextureHanlder>> channels;
  std::shared_mutex channelsLock;
  internal::tasker::Tasker engineTasker;
  // Made by the first pushed texture, on the main thread; stopped by StopUploads.
  // Read through uploaderNow, so that no uploader call runs under the lock.
  std::shared_ptr<TextureUploader> uploader;
  std::mutex uploaderLock;
  int64_t texture = 0;  // the last texture id handed out
  std::mutex texturesLock;
};

}  // namespace tarnwick

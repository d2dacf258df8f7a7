// External textures as a plugin sees them. Two kinds:
//
// - Pixel textures: a plugin registers a handler that gives pixels (RGBA or
//   BGRA) when the engine draws, and the shell uploads them on the main thread.
// - Pushed pixel textures: the plugin hands each frame over as it has it
//   (MarkTextureFrameAvailable with the frame); an upload thread of the shell
//   uploads it, so that the main thread only names the uploaded texture when
//   the engine draws.
// - GPU textures: a plugin renders into OpenGL textures of its own, on a context
//   the shell makes for it in the main window's share group (CreateGLContext),
//   current on a thread of the plugin's; a handler gives the frame to draw as a
//   texture name with a fence, and the engine draws that texture as it is, with
//   no copy.
//
// Thread rules: RegisterTexture, RegisterGpuTexture, UnregisterTexture,
// MarkTextureFrameAvailable and CreateGLContext may be called from any thread
// (off the main thread they block until the main thread has done the work);
// handlers and release callbacks run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "shell/plugin/errors.h"

namespace tarnwick {

// The order of a pixel's four bytes.
enum class PixelFormat {
  RGBA,  // red, green, blue, alpha
  BGRA,  // blue, green, red, alpha: what cameras and video decoders give; uploaded as is, never swizzled
};

// Width x Height pixels, four bytes each in the order Format names, rows one after another.
struct PixelBuffer {
  std::vector<uint8_t> Pix;
  int Width = 0;
  int Height = 0;
  PixelFormat Format = PixelFormat::RGBA;
};

// Given the size the engine wants to draw, gives whether there is a frame and its
// pixels. The buffer may be shared across frames: the registry only reads it. A
// buffer of another size than asked is uploaded at its own size. Main thread.
using ExternalTextureHanlderFunc =
    std::function<std::pair<bool, std::shared_ptr<const PixelBuffer>>(int64_t width, int64_t height)>;

// An OpenGL 3.3 core context that shares its objects (textures, fences) with the
// main window's, for a plugin to render or upload its frames in. It has no
// window. The plugin makes it current on a thread of its own, and destroys it
// (after releasing it on that thread) in its ShutdownPlugin at the latest: the
// display it belongs to ends with the run.
class GLContext {
 public:
  virtual ~GLContext() = default;
  // Makes the context current on the calling thread; false when EGL refuses.
  [[nodiscard]] virtual bool MakeCurrent() = 0;
  // Lets go of the context when it is current on the calling thread; true then.
  virtual bool Release() = 0;
  // The address of an OpenGL function, on a thread where this context is current; null when there is none.
  [[nodiscard]] virtual void* ProcAddress(const char* name) = 0;
};

// One frame of a GPU texture: an OpenGL texture of the plugin's share group.
struct GpuTextureFrame {
  uint32_t Name = 0;        // the texture name
  uint32_t Target = 3553;   // GL_TEXTURE_2D
  uint32_t Format = 32856;  // GL_RGBA8, the internal format
  int Width = 0;
  int Height = 0;
  // A GLsync the plugin made (glFenceSync, then glFlush) after its last command
  // writing the texture; the shell has the main thread wait on it (glWaitSync)
  // before the engine draws. The plugin owns it: the shell never deletes it. May
  // be null when the texture was complete before it was handed over.
  void* Fence = nullptr;
  // Called once on the main thread when the engine is done drawing this frame;
  // from then on the plugin may write into the texture again or delete it.
  // Called also when the shell refuses the frame. May be empty.
  std::function<void()> Release;
};

// Given the size the engine wants to draw, gives the frame to show, or nothing
// (no frame yet). Every frame given gets its Release called once. Main thread.
using GpuTextureHandlerFunc = std::function<std::optional<GpuTextureFrame>(int64_t width, int64_t height)>;

class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;

  // Registers a pixel handler under a fresh texture id and tells the engine of it.
  [[nodiscard]] virtual Expected<int64_t> RegisterTexture(ExternalTextureHanlderFunc handle) = 0;
  // Registers a pushed pixel texture under a fresh texture id and tells the engine of it.
  [[nodiscard]] virtual Expected<int64_t> RegisterPushedTexture() = 0;
  // Registers a GPU texture's handler under a fresh texture id and tells the engine of it.
  [[nodiscard]] virtual Expected<int64_t> RegisterGpuTexture(GpuTextureHandlerFunc handle) = 0;
  // Removes the handler, tells the engine, and frees the pixel texture's upload.
  // A GPU texture's textures stay the plugin's to delete.
  [[nodiscard]] virtual Error UnregisterTexture(int64_t textureID) = 0;
  // Tells the engine that the handler has a new frame to show.
  [[nodiscard]] virtual Error MarkTextureFrameAvailable(int64_t textureID) = 0;
  // Hands a pushed texture its next frame; the engine is told once it is
  // uploaded. A frame pushed before the last one was uploaded replaces it. The
  // registry only reads the buffer. Does not wait for the main thread.
  [[nodiscard]] virtual Error MarkTextureFrameAvailable(int64_t textureID,
                                                        std::shared_ptr<const PixelBuffer> frame) = 0;
  // Makes a context in the main window's share group, for the plugin's own thread.
  [[nodiscard]] virtual Expected<std::unique_ptr<GLContext>> CreateGLContext() = 0;
};

}  // namespace tarnwick

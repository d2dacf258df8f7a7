// External textures as a plugin sees them: a plugin registers a handler that
// gives pixels and gets a texture id to show in the Flutter scene. The shell's
// texture registry implements this; it uploads the pixels and talks to the engine.
//
// Thread rules: RegisterTexture, UnregisterTexture and MarkTextureFrameAvailable
// may be called from any thread (off the main thread they block until the main
// thread has done the work); handlers run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "shell/plugin/errors.h"

namespace tarnwick {

// Width x Height pixels, four bytes each (red, green, blue, alpha), rows one after another.
struct PixelBuffer {
  std::vector<uint8_t> Pix;
  int Width = 0;
  int Height = 0;
};

// Given the size the engine wants to draw, gives whether there is a frame and its
// pixels. The buffer may be shared across frames: the registry only reads it. A
// buffer of another size than asked is uploaded at its own size. Main thread.
using ExternalTextureHanlderFunc =
    std::function<std::pair<bool, std::shared_ptr<const PixelBuffer>>(int64_t width, int64_t height)>;

class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;

  // Registers a handler under a fresh texture id and tells the engine of it.
  [[nodiscard]] virtual Expected<int64_t> RegisterTexture(ExternalTextureHanlderFunc handle) = 0;
  // Removes the handler, tells the engine, and frees the texture's pixels.
  [[nodiscard]] virtual Error UnregisterTexture(int64_t textureID) = 0;
  // Tells the engine that the handler has a new frame to show.
  [[nodiscard]] virtual Error MarkTextureFrameAvailable(int64_t textureID) = 0;
};

}  // namespace tarnwick

// The upload thread of pushed pixel textures: a plugin hands each frame over as
// it has it, and this thread, on an upload context of its own in the main
// window's share group, puts it into one of the texture's two OpenGL textures
// and fences it. At draw time the main thread only names the texture holding
// the last uploaded frame, having its context wait on that upload's fence. A
// frame of the size a texture has already is written into its image as it is.
//
// Two textures per pushed texture: the front one holds the frame the engine
// draws; the next frame goes into the other, and only once the engine has let
// go of it (its release). Frames pushed meanwhile replace each other: the
// newest is the one uploaded.
//
// Thread rules: made, Frame and Stop on the main thread (Frame with the main
// window's context current; the shell's OpenGL entry points loaded before the
// uploader is made). Add, Push and Remove on any thread. The thread named
// `tarnwick-upload` makes every OpenGL call on the upload context and calls
// `uploaded` after each upload; no lock is held while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "shell/embedder/embedder.h"
#include "shell/internal/shared_context.h"
#include "shell/plugin/texture_registrar.h"

namespace tarnwick {

class TextureUploader {
 public:
  TextureUploader(std::unique_ptr<internal::shared_context::SharedContext> context,
                  std::function<void(int64_t textureID)> uploaded);
  ~TextureUploader();  // stops the thread
  TextureUploader(const TextureUploader&) = delete;
  TextureUploader& operator=(const TextureUploader&) = delete;

  void Add(int64_t textureID);
  // Replaces the frame waiting for upload; false when the id is not a pushed texture.
  bool Push(int64_t textureID, std::shared_ptr<const PixelBuffer> frame);
  // The texture's OpenGL textures are deleted once the engine has let go of them.
  void Remove(int64_t textureID);
  // The last uploaded frame, with its upload's fence waited on; nothing before the first.
  std::optional<embedder::FlutterOpenGLTexture> Frame(int64_t textureID);
  // Deletes every texture on the upload thread, lets go of the context and joins the thread. Idempotent.
  void Stop();

 private:
  struct state;
  void run();  // the upload thread

  std::unique_ptr<internal::shared_context::SharedContext> context_;
  std::function<void(int64_t)> uploaded_;
  // Shared with the releases the engine still holds.
  std::shared_ptr<state> state_;
  std::thread thread_;
};

}  // namespace tarnwick

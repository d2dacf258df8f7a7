// The few OpenGL calls of the shell: the context hints of its windows, and the
// texture work of the external-texture registry.
//
// Thread rules: GLFWWindowHint on the main thread before a window is created.
// Init, CreateTexture, BindTexture, the uploads, WaitSync and DeleteTexture on a thread
// whose current context is the one the textures belong to; the texture calls
// only after Init has succeeded once in the process.
#pragma once

#include <cstdint>

#include "shell/plugin/errors.h"
#include "shell/plugin/texture_registrar.h"

namespace tarnwick::internal::opengl {

inline constexpr uint32_t TEXTURE2D = 3553;  // GL_TEXTURE_2D
inline constexpr uint32_t RGBA8 = 32856;     // GL_RGBA8

// OpenGL 3.3 core, forward compatible: what the engine's renderer needs, for
// the main window and for the resource context that shares its objects.
inline constexpr int ContextMajorVersion = 3;
inline constexpr int ContextMinorVersion = 3;
void GLFWWindowHint();

// Loads the texture entry points through GLFW's loader. Fails when there is no
// current context or the driver lacks one of them.
[[nodiscard]] Error Init();

// Makes one texture, stored in `texture`, bound, clamped to its border and
// filtered linearly.
void CreateTexture(uint32_t& texture);
void BindTexture(uint32_t texture);
// Where a frame of pixels goes in the bound texture: a new image of its size,
// or the image the texture already has, which must be that size (the driver
// then writes the texels and allocates nothing).
enum class Write { NewImage, IntoImage };
// Writes width x height pixels, four bytes each in the order `format` names, into
// the bound texture's RGBA storage: BGRA goes to the driver as it is, so the
// texture reads back as RGBA without any swizzle on the CPU.
void WritePixels(Write write, PixelFormat format, int width, int height, const uint8_t* pixels);
// Has the current context's later commands wait on the GPU for a fence (a
// GLsync) made in its share group; the calling thread does not wait.
void WaitSync(void* fence);
// A fence after the current context's commands so far, flushed so that other
// contexts can wait on it; and its deletion.
void* FenceSync();
void DeleteSync(void* fence);
void DeleteTexture(uint32_t texture);

}  // namespace tarnwick::internal::opengl

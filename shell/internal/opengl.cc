/*
 * Resolves OpenGL functions at run time through GLFW into one table for the whole process, and
 * does the texture and fence work by calling through it. Those calls check no pointer, so Init
 * must have succeeded before the first of them; GLFWWindowHint alone does not use the table. Pixel
 * writes go to whatever texture the current context has bound, so CreateTexture or BindTexture
 * comes before WritePixels.
 */
#include "shell/internal/opengl.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <string>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::internal::opengl {
namespace {

// The header writes these values as plain numbers, so its users need no OpenGL header; a mismatch
// stops the build here.
static_assert(TEXTURE2D == GL_TEXTURE_2D);
static_assert(RGBA8 == GL_RGBA8);

// Mesa's headers lack the 1.1 pointer types, so they are spelled out here.
using GenTexturesFn = void(GLAPIENTRY*)(GLsizei, GLuint*);
using BindTextureFn = void(GLAPIENTRY*)(GLenum, GLuint);
using TexParameteriFn = void(GLAPIENTRY*)(GLenum, GLenum, GLint);
using TexImage2DFn = void(GLAPIENTRY*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
using TexSubImage2DFn = void(GLAPIENTRY*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
using DeleteTexturesFn = void(GLAPIENTRY*)(GLsizei, const GLuint*);
using WaitSyncFn = void(GLAPIENTRY*)(GLsync, GLbitfield, GLuint64);
using FenceSyncFn = GLsync(GLAPIENTRY*)(GLenum, GLbitfield);
using DeleteSyncFn = void(GLAPIENTRY*)(GLsync);
using FlushFn = void(GLAPIENTRY*)();

struct EntryPoints {
  GenTexturesFn genTextures = nullptr;
  BindTextureFn bindTexture = nullptr;
  TexParameteriFn texParameteri = nullptr;
  TexImage2DFn texImage2D = nullptr;
  TexSubImage2DFn texSubImage2D = nullptr;
  DeleteTexturesFn deleteTextures = nullptr;
  WaitSyncFn waitSync = nullptr;
  FenceSyncFn fenceSync = nullptr;
  DeleteSyncFn deleteSync = nullptr;
  FlushFn flush = nullptr;
};

EntryPoints gl;

// Fills slot only on success. GLFW's own error is taken first, since it says more than the bare
// null address that is reported otherwise.
template <class Fn>
Error load(Fn& slot, const char* name) {
  GLFWglproc address = glfwGetProcAddress(name);
  if (Error failed = glfw::TakeError()) return failed;
  if (address == nullptr) return Error(std::string("no OpenGL entry point ") + name);
  slot = reinterpret_cast<Fn>(address);
  return {};
}

}  // namespace

void GLFWWindowHint() {
  assertMainThread();
  glfw::Call(glfwWindowHint, GLFW_CONTEXT_VERSION_MAJOR, ContextMajorVersion);
  glfw::Call(glfwWindowHint, GLFW_CONTEXT_VERSION_MINOR, ContextMinorVersion);
  glfw::Call(glfwWindowHint, GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfw::Call(glfwWindowHint, GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
}

Error Init() {
  EntryPoints loaded;
  // The braced list is built before the loop starts, so all ten loads run even when an early one
  // fails; the first failure in list order is returned.
  for (Error failed : {load(loaded.genTextures, "glGenTextures"), load(loaded.bindTexture, "glBindTexture"),
                       load(loaded.texParameteri, "glTexParameteri"), load(loaded.texImage2D, "glTexImage2D"),
                       load(loaded.texSubImage2D, "glTexSubImage2D"), load(loaded.deleteTextures, "glDeleteTextures"),
                       load(loaded.waitSync, "glWaitSync"), load(loaded.fenceSync, "glFenceSync"),
                       load(loaded.deleteSync, "glDeleteSync"), load(loaded.flush, "glFlush")}) {
    if (failed) return failed;
  }
  // Copied only when complete, so a failed Init leaves the previous table as it was.
  gl = loaded;
  return {};
}

void CreateTexture(uint32_t& texture) {
  GLuint name = 0;
  gl.genTextures(1, &name);
  texture = name;
  gl.bindTexture(GL_TEXTURE_2D, name);
  gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  // The default minifying filter needs mipmaps; with level 0 alone the texture would be incomplete
  // and could not be sampled.
  gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

void BindTexture(uint32_t texture) {
  gl.bindTexture(GL_TEXTURE_2D, texture);
}

void WritePixels(Write write, PixelFormat format, int width, int height, const uint8_t* pixels) {
  // With BGRA, the bytes 10, 20, 30, 255 are stored as red 30, green 20, blue 10, alpha 255.
  const GLenum order = format == PixelFormat::BGRA ? GL_BGRA : GL_RGBA;
  if (write == Write::IntoImage) {
    gl.texSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, order, GL_UNSIGNED_BYTE, pixels);
  } else {
    gl.texImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, order, GL_UNSIGNED_BYTE, pixels);
  }
}

void WaitSync(void* fence) {
  // Zero flags and GL_TIMEOUT_IGNORED are the only values glWaitSync accepts.
  gl.waitSync(static_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
}

void* FenceSync() {
  GLsync fence = gl.fenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // An unflushed fence may stay in this context's command queue, and a wait in another context
  // might then never end.
  gl.flush();
  return fence;
}

void DeleteSync(void* fence) {
  gl.deleteSync(static_cast<GLsync>(fence));
}

// OpenGL ignores the name 0, and deleting the bound texture resets the current context's binding
// to 0.
void DeleteTexture(uint32_t texture) {
  GLuint name = texture;
  gl.deleteTextures(1, &name);
}

}  // namespace tarnwick::internal::opengl

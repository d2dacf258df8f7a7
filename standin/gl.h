// The few OpenGL entry points the stand-in draws and reads textures with,
// looked up through the shell's gl_proc_resolver as a real engine does, so a
// frame proves the shell's resolver and context callbacks work.
//
// Thread rules: resolve and call on the thread whose context is current (the
// shell's main thread, inside a render task).
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace standin::gl {

using ProcResolver = void* (*)(void* user_data, const char* name);

struct Functions {
  void(APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void(APIENTRY* Clear)(GLbitfield) = nullptr;
  void(APIENTRY* BindFramebuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* GetIntegerv)(GLenum, GLint*) = nullptr;
  void(APIENTRY* BindTexture)(GLenum, GLuint) = nullptr;
  void(APIENTRY* GetTexLevelParameteriv)(GLenum, GLint, GLenum, GLint*) = nullptr;
  void(APIENTRY* GetTexImage)(GLenum, GLint, GLenum, GLenum, void*) = nullptr;

  // The names the resolver gave nothing for; empty when all were found.
  std::vector<std::string> missing;
};

Functions Resolve(ProcResolver resolver, void* user_data);

// A texture's size and its texels (RGBA, rows from the first uploaded row on).
struct TextureImage {
  GLint width = 0;
  GLint height = 0;
  std::vector<uint8_t> rgba;
};

// Reads back a GL_TEXTURE_2D texture, restoring the texture binding after.
// Textures larger than 4096 x 4096 are measured but not read.
TextureImage ReadTexture(const Functions& gl, GLuint name);

}  // namespace standin::gl

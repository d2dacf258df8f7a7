/*
 * Fills a table of GL function pointers through the caller's resolver, then uses that table to
 * copy level 0 of a 2D texture into memory. Resolve notes each name that gave null and leaves its
 * slot null, so a slot has to be tested before it is called. ReadTexture tests the four it needs
 * and returns an empty image when one is absent.
 */
#include "standin/gl.h"

namespace standin::gl {
namespace {

template <class F>
void Look(ProcResolver resolver, void* user_data, const char* name, F& slot, std::vector<std::string>& missing) {
  slot = reinterpret_cast<F>(resolver(user_data, name));
  if (slot == nullptr) missing.emplace_back(name);
}

}  // namespace

Functions Resolve(ProcResolver resolver, void* user_data) {
  Functions gl;
  // With no resolver nothing can be looked up, so the list gets this single entry rather than the
  // seven GL names.
  if (resolver == nullptr) {
    gl.missing.emplace_back("gl_proc_resolver");
    return gl;
  }
  Look(resolver, user_data, "glClearColor", gl.ClearColor, gl.missing);
  Look(resolver, user_data, "glClear", gl.Clear, gl.missing);
  Look(resolver, user_data, "glBindFramebuffer", gl.BindFramebuffer, gl.missing);
  Look(resolver, user_data, "glGetIntegerv", gl.GetIntegerv, gl.missing);
  Look(resolver, user_data, "glBindTexture", gl.BindTexture, gl.missing);
  Look(resolver, user_data, "glGetTexLevelParameteriv", gl.GetTexLevelParameteriv, gl.missing);
  Look(resolver, user_data, "glGetTexImage", gl.GetTexImage, gl.missing);
  return gl;
}

TextureImage ReadTexture(const Functions& gl, GLuint name) {
  TextureImage image;
  if (!gl.GetIntegerv || !gl.BindTexture || !gl.GetTexLevelParameteriv || !gl.GetTexImage) {
    return image;
  }
  GLint previous = 0;
  gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  gl.BindTexture(GL_TEXTURE_2D, name);
  gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &image.width);
  gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &image.height);
  constexpr GLint kLargest = 4096;
  // The largest read takes 4096 * 4096 * 4 = 67108864 bytes. Outside the range rgba stays empty
  // while width and height keep what GL reported.
  if (image.width > 0 && image.height > 0 && image.width <= kLargest && image.height <= kLargest) {
    image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  }
  gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return image;
}

}  // namespace standin::gl

/* The floor of the texture benchmark: a bare GLFW program that makes the
 * shell's kind of context (OpenGL 3.3 core through EGL) and, on a thread of its
 * own with that context current, uploads 3840 x 2160 frames into one texture
 * with glTexImage2D, as the shell's pixel handler does. It prints the thread's
 * CPU time per upload in microseconds, for RGBA and for BGRA:
 *
 *   texture_bench_floor FRAMES    ->  "rgba_us R bgra_us B"
 */
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define WIDTH 3840
#define HEIGHT 2160
#define GL_TEXTURE_2D 0x0DE1
#define GL_RGBA 0x1908
#define GL_BGRA 0x80E1
#define GL_UNSIGNED_BYTE 0x1401

typedef void (*genTexturesFn)(int, unsigned int*);
typedef void (*bindTextureFn)(unsigned int, unsigned int);
typedef void (*texImage2DFn)(unsigned int, int, int, int, int, int, unsigned int, unsigned int, const void*);
typedef void (*finishFn)(void);

static GLFWwindow* window;
static int frames;
static double perUpload[2];

static double threadSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void* upload(void* unused) {
  (void)unused;
  glfwMakeContextCurrent(window);
  genTexturesFn genTextures = (genTexturesFn)glfwGetProcAddress("glGenTextures");
  bindTextureFn bindTexture = (bindTextureFn)glfwGetProcAddress("glBindTexture");
  texImage2DFn texImage2D = (texImage2DFn)glfwGetProcAddress("glTexImage2D");
  finishFn finish = (finishFn)glfwGetProcAddress("glFinish");
  unsigned char* pixels[2] = {malloc((size_t)WIDTH * HEIGHT * 4), malloc((size_t)WIDTH * HEIGHT * 4)};
  memset(pixels[0], 64, (size_t)WIDTH * HEIGHT * 4);
  memset(pixels[1], 192, (size_t)WIDTH * HEIGHT * 4);
  unsigned int texture = 0;
  genTextures(1, &texture);
  bindTexture(GL_TEXTURE_2D, texture);
  const unsigned int formats[2] = {GL_RGBA, GL_BGRA};
  for (int format = 0; format < 2; ++format) {
    const double start = threadSeconds();
    for (int frame = 0; frame < frames; ++frame) {
      texImage2D(GL_TEXTURE_2D, 0, GL_RGBA, WIDTH, HEIGHT, 0, formats[format], GL_UNSIGNED_BYTE, pixels[frame % 2]);
    }
    finish();
    perUpload[format] = (threadSeconds() - start) / frames * 1e6;
  }
  free(pixels[0]);
  free(pixels[1]);
  glfwMakeContextCurrent(NULL);
  return NULL;
}

int main(int argc, char** argv) {
  frames = argc > 1 ? atoi(argv[1]) : 60;
  if (frames <= 0 || !glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  window = glfwCreateWindow(64, 64, "floor", NULL, NULL);
  if (window == NULL) return 1;
  pthread_t thread;
  if (pthread_create(&thread, NULL, upload, NULL) != 0) return 1;
  pthread_join(thread, NULL);
  printf("rgba_us %.1f bgra_us %.1f\n", perUpload[0], perUpload[1]);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

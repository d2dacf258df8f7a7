/* The floor of the start-up benchmark: a bare GLFW program with the window the
 * shell makes (800 x 600, OpenGL 3.3 core through EGL).
 *
 *   startup_bench_floor frame   clears to a colour, swaps once, prints the
 *                               monotonic clock in microseconds, and exits
 *   startup_bench_floor idle    waits for events with a 25 ms time-out until
 *                               the window is closed
 */
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

typedef void (*clearColorFn)(float, float, float, float);
typedef void (*clearFn)(unsigned int);

int main(int argc, char** argv) {
  int idle = argc > 1 && strcmp(argv[1], "idle") == 0;
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
  GLFWwindow* window = glfwCreateWindow(800, 600, "floor", NULL, NULL);
  if (window == NULL) return 1;
  if (idle) {
    while (!glfwWindowShouldClose(window)) glfwWaitEventsTimeout(0.025);
  } else {
    glfwMakeContextCurrent(window);
    clearColorFn clearColor = (clearColorFn)glfwGetProcAddress("glClearColor");
    clearFn clear = (clearFn)glfwGetProcAddress("glClear");
    clearColor(0.0f, 0.5f, 1.0f, 1.0f);
    clear(0x4000 /* GL_COLOR_BUFFER_BIT */);
    glfwSwapBuffers(window);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("%lld\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
    fflush(stdout);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

// Compiles, but pulls in GLFW from the system's include path.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

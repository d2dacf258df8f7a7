// Compiles, but reaches the shell's internals through another header.
#pragma once

#include "shell/plugin/leaks_internal.h"

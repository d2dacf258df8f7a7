// Compiles, but pulls in the shell's internals.
#pragma once

#include "shell/internal/detail.h"

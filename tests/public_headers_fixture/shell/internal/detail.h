// Stands for any header of the shell's internals.
#pragma once

inline int fixtureDetail() {
  return 1;
}

// Compiles on its own and includes nothing it may not: never reported.
#pragma once

#include <string>

inline std::string fixtureName() {
  return "alone";
}

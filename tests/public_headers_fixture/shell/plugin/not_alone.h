// Leans on an include it does not make: does not compile on its own.
#pragma once

inline std::string fixtureName() {
  return "not alone";
}

/*
 * Resolves the sd-bus functions by name into one table, filled once per process and then handed
 * out as a shared read-only pointer.
 */
#include "shell/internal/sd_bus.h"

#include <dlfcn.h>

namespace tarnwick::internal::sdbus {

const Calls* Load() {
  // A failed load is kept too: later calls return the same null without trying again.
  static const std::unique_ptr<const Calls> loaded = []() -> std::unique_ptr<const Calls> {
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto calls = std::make_unique<Calls>();
    bool complete = true;
#define TARNWICK_SD_BUS_LOAD(name)                                            \
  calls->name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && calls->name != nullptr;
    TARNWICK_SD_BUS_CALLS(TARNWICK_SD_BUS_LOAD)
#undef TARNWICK_SD_BUS_LOAD
    if (!complete) return nullptr;
    return calls;
  }();
  return loaded.get();
}

}  // namespace tarnwick::internal::sdbus

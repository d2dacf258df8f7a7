// One count shared by the recording messenger and the recording engine, so that a
// test can tell in which order the code under test reached the two.
//
// Thread rules: any thread.
#pragma once

#include <cstdint>

namespace tarnwick::support {

// A number larger than every one given out before, in this process.
uint64_t nextCallOrder();

}  // namespace tarnwick::support

// The identity of operating-system threads, for "am I on the main thread?".
//
// Thread rules: any thread.
#pragma once

#include <cstdint>

namespace tarnwick::internal::currentthread {

// The POSIX thread handle of a thread.
using ThreadID = uint64_t;

// The calling thread's handle.
ThreadID ID();
// True when both handles name the same thread.
bool Equal(ThreadID t1, ThreadID t2);

}  // namespace tarnwick::internal::currentthread

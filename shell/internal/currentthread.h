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

// Names the calling thread as the system shows it (/proc, top, debuggers): the
// shell's own threads are called "tarnwick-<what>", so that they can be told
// from the engine's and the plugins'. At most 15 bytes are kept.
void SetName(const char* name);

}  // namespace tarnwick::internal::currentthread

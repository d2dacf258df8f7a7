#include "shell/internal/currentthread.h"

#include <pthread.h>

#include <type_traits>

namespace tarnwick::internal::currentthread {

// The handle is kept as a plain integer so that it can be stored and compared
// without knowing pthread_t; on Linux pthread_t is that integer.
static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(ThreadID));

ThreadID ID() {
  return static_cast<ThreadID>(pthread_self());
}

bool Equal(ThreadID t1, ThreadID t2) {
  return pthread_equal(static_cast<pthread_t>(t1), static_cast<pthread_t>(t2)) != 0;
}

}  // namespace tarnwick::internal::currentthread

#include "shell/internal/currentthread.h"

#include <pthread.h>

#include <cstddef>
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

void SetName(const char* name) {
  // The kernel refuses a name of 16 bytes or more, with its terminator counted.
  char kept[16] = {};
  for (size_t i = 0; i + 1 < sizeof kept && name[i] != '\0'; ++i) kept[i] = name[i];
  static_cast<void>(pthread_setname_np(pthread_self(), kept));
}

}  // namespace tarnwick::internal::currentthread

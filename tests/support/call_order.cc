#include "tests/support/call_order.h"

#include <atomic>

namespace tarnwick::support {

uint64_t nextCallOrder() {
  static std::atomic<uint64_t> count = 0;
  return ++count;
}

}  // namespace tarnwick::support

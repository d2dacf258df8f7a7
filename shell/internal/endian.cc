/*
 * Probes memory for the byte order and keeps the answer in a function-local static, which C++
 * initialises once even when threads race to the first call.
 */
#include "shell/internal/endian.h"

#include <cstdint>
#include <cstring>

namespace tarnwick::plugin::endian {

namespace {

ByteOrder detectByteOrder() {
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first != 0 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
}

}  // namespace

ByteOrder HostByteOrder() {
  static const ByteOrder hostByteOrder = detectByteOrder();
  return hostByteOrder;
}

}  // namespace tarnwick::plugin::endian

// The byte order of this machine, which is the byte order of every multi-byte
// number in Flutter's standard message format.
//
// Thread rule: any thread; the order is found once, on first use.
#pragma once

namespace tarnwick::plugin::endian {

enum class ByteOrder { LittleEndian, BigEndian };

// Stores the integer 1 and looks at its first byte: non-zero means little-endian.
ByteOrder HostByteOrder();

}  // namespace tarnwick::plugin::endian

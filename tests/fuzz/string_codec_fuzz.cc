// Fuzzes the string codec's decoder with the bytes the Dart side could send.
#include <cstdint>
#include <span>

#include "shell/plugin/string_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tarnwick::plugin::StringCodec::Shared()->DecodeMessage(std::span(data, size));
  return 0;
}

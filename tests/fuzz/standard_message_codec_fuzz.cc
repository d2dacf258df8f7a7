// Fuzzes the standard message codec's decoder with the bytes the Dart side could
// send. What decodes must encode again and decode to the same value: a decoder that
// accepts what the encoder cannot reproduce would hand handlers a value no real peer
// meant.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shell/plugin/standard_message_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& codec = *tarnwick::plugin::StandardMessageCodec::Shared();
  auto decoded = codec.DecodeMessage(std::span(data, size));
  if (!decoded) return 0;
  auto encoded = codec.EncodeMessage(*decoded);
  if (!encoded) std::abort();
  auto again = codec.DecodeMessage(*encoded);
  if (!again || !(*again == *decoded)) std::abort();
  return 0;
}

// Fuzzes the standard method codec's two decoders that read the Dart side's bytes: an
// incoming method call and the reply envelope to a call of the shell's.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shell/plugin/standard_method_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& codec = *tarnwick::plugin::StandardMethodCodec::Shared();
  const std::span bytes(data, size);
  if (auto call = codec.DecodeMethodCall(bytes)) {
    // A decoded call re-encodes to a call with the same method and arguments.
    auto encoded = codec.EncodeMethodCall(*call);
    if (!encoded) std::abort();
    auto again = codec.DecodeMethodCall(*encoded);
    if (!again || again->Method != call->Method || !(again->Arguments == call->Arguments)) std::abort();
  }
  (void)codec.DecodeEnvelope(bytes);
  return 0;
}

// Fuzzes the JSON method codec's two decoders that read the Dart side's bytes: an
// incoming method call and the reply envelope to a call of the shell's. The raw
// "args" text of a decoded call is what handlers parse, so it must be one whole
// JSON value (once lone surrogate escapes are mended, as the shell's JSON readers do),
// and the call must survive encoding and decoding again unchanged.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "shell/internal/json_surrogates.h"
#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/value.h"

using tarnwick::plugin::Json;
using tarnwick::plugin::RawJson;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& codec = *tarnwick::plugin::JSONMethodCodec::Shared();
  const std::span bytes(data, size);
  if (auto call = codec.DecodeMethodCall(bytes)) {
    const std::string& args = call->Arguments.As<RawJson>().text;
    const std::optional<std::string> mended = tarnwick::plugin::MendLoneSurrogates(args);
    if (!args.empty() && !Json::accept(mended ? *mended : args)) std::abort();
    auto encoded = codec.EncodeMethodCall(*call);
    if (!encoded) std::abort();
    auto again = codec.DecodeMethodCall(*encoded);
    // A call without "args" goes out with null ones.
    const std::string sent = args.empty() ? "null" : args;
    if (!again || again->Method != call->Method || again->Arguments.As<RawJson>().text != sent) std::abort();
  }
  (void)codec.DecodeEnvelope(bytes);
  return 0;
}

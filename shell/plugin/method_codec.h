// A codec of method calls and their reply envelopes on a method channel.
#pragma once

#include <span>
#include <string>

#include "shell/plugin/errors.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

struct MethodCall {
  std::string Method;
  // On JSON channels the raw text of the call's "args" (a RawJson), else any value.
  Value Arguments;
};

// A reply envelope as the Dart side wrote it. Failure tells the two kinds apart:
// success for a success envelope; for an error envelope, an Error whose text is
// the envelope's message and whose code is the envelope's code.
struct Envelope {
  tarnwick::Error Failure;
  // A success envelope's result; null for an error envelope.
  Value Result;
  // An error envelope's details; null when it carries none.
  Value Details;
};

// Thread rule: codecs hold no state; any thread may use one at any time.
class MethodCodec {
 public:
  virtual ~MethodCodec() = default;
  // Either kind of envelope; an error only for bytes that are not an envelope.
  [[nodiscard]] virtual Expected<Envelope> DecodeEnvelope(std::span<const uint8_t> data) const = 0;
  [[nodiscard]] virtual Expected<MethodCall> DecodeMethodCall(std::span<const uint8_t> data) const = 0;
  [[nodiscard]] virtual Expected<Bytes> EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                                            const Value& details) const = 0;
  [[nodiscard]] virtual Expected<Bytes> EncodeMethodCall(const MethodCall& methodCall) const = 0;
  [[nodiscard]] virtual Expected<Bytes> EncodeSuccessEnvelope(const Value& result) const = 0;
};

}  // namespace tarnwick::plugin

// Method calls and reply envelopes as compact JSON text: a call is the object
// {"method": name, "args": arguments}, a success envelope the array [result],
// an error envelope [code, message, details].
//
// A decoded call's arguments are not interpreted: they are the exact text of
// its "args" member (a RawJson; empty text when the member is missing), for the
// handler to parse into what it expects. Going out, any value JSON can carry is
// rendered (see RenderJSON).
//
// Thread rule: the codec holds no state; any thread may use it at any time.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "shell/plugin/json.h"
#include "shell/plugin/method_codec.h"

namespace tarnwick::plugin {

class JSONMethodCodec : public MethodCodec {
 public:
  // A success envelope's result and an error envelope's details come back as the
  // RawJson text of their element; details that are JSON null come back as null.
  [[nodiscard]] Expected<Envelope> DecodeEnvelope(std::span<const uint8_t> data) const override;
  [[nodiscard]] Expected<MethodCall> DecodeMethodCall(std::span<const uint8_t> data) const override;
  [[nodiscard]] Expected<Bytes> EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                                    const Value& details) const override;
  [[nodiscard]] Expected<Bytes> EncodeMethodCall(const MethodCall& methodCall) const override;
  [[nodiscard]] Expected<Bytes> EncodeSuccessEnvelope(const Value& result) const override;

  // One instance serves every channel and thread.
  static std::shared_ptr<const JSONMethodCodec> Shared();
};

// The compact JSON text of value: null, booleans, integers (a big integer only
// within the 64-bit range, where JSON readers keep it exact), finite floats,
// UTF-8 strings, byte and typed lists and lists as arrays, maps with string
// keys as objects, RawJson text as it stands (empty text as null) and Json
// trees as the library writes them. Anything else is an error.
[[nodiscard]] Expected<std::string> RenderJSON(const Value& value);

}  // namespace tarnwick::plugin

// A codec of whole messages on a plain message channel.
#pragma once

#include <span>

#include "shell/plugin/errors.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

// Thread rule: codecs hold no state; any thread may use one at any time.
class MessageCodec {
 public:
  virtual ~MessageCodec() = default;
  [[nodiscard]] virtual Expected<Value> DecodeMessage(std::span<const uint8_t> data) const = 0;
  [[nodiscard]] virtual Expected<Bytes> EncodeMessage(const Value& message) const = 0;
};

// The error of a value that a codec cannot take: "invalid type provided to message codec: <hint>".
Error MessageTypeError(std::string_view hint);

}  // namespace tarnwick::plugin

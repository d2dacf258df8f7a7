// Whole messages as UTF-8 text, checked in both directions.
//
// Thread rule: the codec holds no state; any thread may use it at any time.
#pragma once

#include <memory>
#include <span>

#include "shell/plugin/message_codec.h"

namespace tarnwick::plugin {

class StringCodec : public MessageCodec {
 public:
  // The bytes as a string when they are valid UTF-8; an empty message is the empty string.
  [[nodiscard]] Expected<Value> DecodeMessage(std::span<const uint8_t> data) const override;
  // Null gives an empty message; a string its bytes; any other kind is refused.
  [[nodiscard]] Expected<Bytes> EncodeMessage(const Value& message) const override;

  // One instance serves every channel and thread.
  static std::shared_ptr<const StringCodec> Shared();
};

}  // namespace tarnwick::plugin

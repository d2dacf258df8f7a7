// The codec of raw key events sent to the framework: each message is the JSON
// text of one key-event record. Replies on that channel are not read, so
// decoding ignores its input and gives null.
//
// Thread rule: the codec holds no state; any thread may use it at any time.
#pragma once

#include <memory>
#include <span>

#include "shell/plugin/message_codec.h"

namespace tarnwick::plugin {

class keyEventJSONMessageCodec : public MessageCodec {
 public:
  [[nodiscard]] Expected<Value> DecodeMessage(std::span<const uint8_t> binaryMessage) const override;
  // The compact JSON text of message, rendered as RenderJSON does.
  [[nodiscard]] Expected<Bytes> EncodeMessage(const Value& message) const override;

  // One instance serves every channel and thread.
  static std::shared_ptr<const keyEventJSONMessageCodec> Shared();
};

}  // namespace tarnwick::plugin

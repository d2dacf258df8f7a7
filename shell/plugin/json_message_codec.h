// Whole messages as one bare JSON value each (no method call around it), the
// codec of the framework's JSON message channels such as "flutter/settings".
//
// Going out, a value is rendered as the JSON method codec renders arguments
// (see RenderJSON); null is the empty message. Coming in, the text is checked
// and given as it stands (a RawJson), for the handler to parse into what it
// expects; the empty message is null.
//
// Thread rule: the codec holds no state; any thread may use it at any time.
#pragma once

#include <memory>
#include <span>

#include "shell/plugin/json.h"
#include "shell/plugin/message_codec.h"

namespace tarnwick::plugin {

class JSONMessageCodec : public MessageCodec {
 public:
  [[nodiscard]] Expected<Value> DecodeMessage(std::span<const uint8_t> data) const override;
  [[nodiscard]] Expected<Bytes> EncodeMessage(const Value& message) const override;

  // One instance serves every channel and thread.
  static std::shared_ptr<const JSONMessageCodec> Shared();
};

}  // namespace tarnwick::plugin

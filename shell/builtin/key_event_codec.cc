/*
 * Encodes a message by rendering it to JSON text and copying that text's bytes; a rendering
 * failure is passed on as the error.
 */
#include "shell/builtin/key_event_codec.h"

#include "shell/plugin/json_method_codec.h"

namespace tarnwick::plugin {

Expected<Value> keyEventJSONMessageCodec::DecodeMessage(std::span<const uint8_t>) const {
  return Value();
}

Expected<Bytes> keyEventJSONMessageCodec::EncodeMessage(const Value& message) const {
  Expected<std::string> text = RenderJSON(message);
  if (!text) return Fail(text.error());
  // Only the characters are copied, with no terminator or length prefix.
  return Bytes(text->begin(), text->end());
}

std::shared_ptr<const keyEventJSONMessageCodec> keyEventJSONMessageCodec::Shared() {
  static const auto shared = std::make_shared<const keyEventJSONMessageCodec>();
  return shared;
}

}  // namespace tarnwick::plugin

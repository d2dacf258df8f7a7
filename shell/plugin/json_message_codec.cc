/*
 * Turns one whole JSON message into a Value and back. Decoding parses the text just to find
 * errors, drops the parse result and hands on a copy of the text; encoding leaves the rendering to
 * RenderJSON and copies the result into bytes.
 */
#include "shell/plugin/json_message_codec.h"

#include <simdjson.h>

#include <string>

#include "shell/plugin/json_method_codec.h"

namespace tarnwick::plugin {

Expected<Value> JSONMessageCodec::DecodeMessage(std::span<const uint8_t> data) const {
  if (data.empty()) return Value();
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // simdjson may read a little past the end of its input, so the text is copied into a buffer with
  // padding.
  const simdjson::padded_string json(text);
  // The parser keeps its buffers between messages and is not thread-safe: one per thread.
  thread_local simdjson::dom::parser checker;
  if (auto err = checker.parse(json).error()) {
    return Fail(Error(simdjson::error_message(err)).Wrap("failed to decode json message"));
  }
  return Value(RawJson{std::string(text)});
}

Expected<Bytes> JSONMessageCodec::EncodeMessage(const Value& message) const {
  if (message.IsNull()) return Bytes();
  Expected<std::string> text = RenderJSON(message);
  if (!text) return Fail(text.error().Wrap("failed to encode json message"));
  return Bytes(text->begin(), text->end());
}

std::shared_ptr<const JSONMessageCodec> JSONMessageCodec::Shared() {
  static const auto shared = std::make_shared<const JSONMessageCodec>();
  return shared;
}

}  // namespace tarnwick::plugin

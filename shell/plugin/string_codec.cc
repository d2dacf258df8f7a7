#include "shell/plugin/string_codec.h"

#include <simdjson.h>

#include <string>

namespace tarnwick::plugin {

Expected<Value> StringCodec::DecodeMessage(std::span<const uint8_t> data) const {
  // An incoming message is always there, if only as zero bytes (which the engine
  // may hand over without a buffer): an empty message is the empty string.
  if (data.empty()) return Value(std::string());
  const auto* text = reinterpret_cast<const char*>(data.data());
  if (!simdjson::validate_utf8(text, data.size())) {
    return Fail("error decoding bytes to message, bytes are not valid UTF-8 encoded");
  }
  return Value(std::string(text, data.size()));
}

Expected<Bytes> StringCodec::EncodeMessage(const Value& message) const {
  if (message.IsNull()) return Bytes();
  if (!message.Is<std::string>()) return Fail(MessageTypeError("expected message to be of type string"));
  const std::string& text = message.As<std::string>();
  if (!simdjson::validate_utf8(text)) {
    return Fail("error encoding message to bytes, string message is not valid UTF-8 encoded");
  }
  return Bytes(text.begin(), text.end());
}

std::shared_ptr<const StringCodec> StringCodec::Shared() {
  static const auto shared = std::make_shared<const StringCodec>();
  return shared;
}

}  // namespace tarnwick::plugin

/*
 * Builds and reads method calls and replies as several standard values laid end to end in one
 * message. Decoding moves a single reader forward through the bytes, so values must be read in the
 * order the encoders append them. Each value passes through the optional extension, and the first
 * failure ends the work with an error instead of a partial result.
 */
#include "shell/plugin/standard_method_codec.h"

#include <fmt/format.h>

#include "shell/plugin/standard_message_codec.h"

namespace tarnwick::plugin {

namespace {

constexpr uint8_t envelopeSuccess = 0;
constexpr uint8_t envelopeError = 1;

}  // namespace

Expected<Envelope> StandardMethodCodec::DecodeEnvelope(std::span<const uint8_t> data) const {
  // Gives each failure below the same outer context, around the inner note of which part could not
  // be read.
  const auto malformed = [](const Error& cause) { return Fail(cause.Wrap("failed to decode envelope")); };
  MessageReader input(data);
  const auto kind = input.Take(1);
  if (!kind) return malformed(Error("EOF").Wrap("reading envelope type"));
  if ((*kind)[0] == envelopeSuccess) {
    // The whole message's size is passed because the type byte has already been taken. A float64
    // result has its type code at offset 1 and its payload at offset 8; counting from the reader's
    // position would look for it at 9.
    Expected<Value> result = readValueAligned(input, data.size(), extension_.get());
    if (!result) return malformed(result.error().Wrap("reading result"));
    return Envelope{.Failure = {}, .Result = std::move(*result), .Details = {}};
  }
  if ((*kind)[0] != envelopeError) return malformed(Error(fmt::format("invalid envelope type {}", (*kind)[0])));

  const Expected<Value> code = readValueAligned(input, data.size(), extension_.get());
  if (!code) return malformed(code.error().Wrap("reading error code"));
  if (!code->Is<std::string>()) return malformed(Error("error code is not a string"));
  // The Dart side writes a null message when the error has none.
  const Expected<Value> message = readValueAligned(input, data.size(), extension_.get());
  if (!message) return malformed(message.error().Wrap("reading error message"));
  if (!message->Is<std::string>() && !message->IsNull()) return malformed(Error("error message is not a string"));
  Expected<Value> details = readValueAligned(input, data.size(), extension_.get());
  if (!details) return malformed(details.error().Wrap("reading error details"));
  // Error takes the message before the code, the reverse of their order in the bytes. A null
  // message becomes an empty string.
  return Envelope{
      .Failure = Error(message->IsNull() ? std::string() : message->As<std::string>(), code->As<std::string>()),
      .Result = {},
      .Details = std::move(*details)};
}

Expected<MethodCall> StandardMethodCodec::DecodeMethodCall(std::span<const uint8_t> data) const {
  MessageReader input(data);
  // The name starts at the message's first byte, so padding counted from the reader is right here,
  // but not for the arguments after it.
  Expected<Value> method = readValue(input, extension_.get());
  if (!method) return Fail(method.error().Wrap("failed to decode method name"));
  if (!method->Is<std::string>()) return Fail("decoded method name is not a string");
  Expected<Value> arguments = readValueAligned(input, data.size(), extension_.get());
  if (!arguments) return Fail(arguments.error().Wrap("failed decoding method arguments"));
  return MethodCall{std::move(std::get<std::string>(method->Get())), std::move(*arguments)};
}

Expected<Bytes> StandardMethodCodec::EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                                         const Value& details) const {
  Bytes buffer = newMessageBuffer();
  // Goes in before any value, since it shifts the offsets from which their padding is worked out.
  buffer.push_back(envelopeError);
  if (Error err = writeValue(buffer, Value(code), extension_.get())) return Fail(err);
  if (Error err = writeValue(buffer, Value(message), extension_.get())) return Fail(err);
  if (Error err = writeValue(buffer, details, extension_.get())) return Fail(err);
  return buffer;
}

Expected<Bytes> StandardMethodCodec::EncodeMethodCall(const MethodCall& methodCall) const {
  Bytes buffer = newMessageBuffer();
  if (Error err = writeValue(buffer, Value(methodCall.Method), extension_.get())) {
    return Fail(err.Wrap("failed writing methodcall method name"));
  }
  if (Error err = writeValue(buffer, methodCall.Arguments, extension_.get()))
    return Fail(err.Wrap("failed writing methodcall arguments"));
  return buffer;
}

Expected<Bytes> StandardMethodCodec::EncodeSuccessEnvelope(const Value& result) const {
  Bytes buffer = newMessageBuffer();
  buffer.push_back(envelopeSuccess);
  if (Error err = writeValue(buffer, result, extension_.get())) return Fail(err);
  return buffer;
}

std::shared_ptr<const StandardMethodCodec> StandardMethodCodec::Shared() {
  // Built once, on first use, even when threads race; without an extension, it refuses
  // CustomValues.
  static const auto shared = std::make_shared<const StandardMethodCodec>();
  return shared;
}

}  // namespace tarnwick::plugin

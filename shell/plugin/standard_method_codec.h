// Method calls and reply envelopes in Flutter's standard message format: a
// call is the method name and the arguments as two values of one message; a
// success envelope is the byte 0 and the result, an error envelope the byte 1,
// the code, the message and the details.
//
// Thread rule: the codec holds no state; any thread may use it at any time.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "shell/plugin/method_codec.h"
#include "shell/plugin/standard_message_codec.h"

namespace tarnwick::plugin {

class StandardMethodCodec : public MethodCodec {
 public:
  StandardMethodCodec() = default;
  // Names, arguments, results and details may hold the extension's own types.
  explicit StandardMethodCodec(std::shared_ptr<const StandardCodecExtension> extension)
      : extension_(std::move(extension)) {}

  // An empty reply is not an envelope (it means the method is not implemented)
  // and is refused like any other malformed reply.
  [[nodiscard]] Expected<Envelope> DecodeEnvelope(std::span<const uint8_t> data) const override;
  [[nodiscard]] Expected<MethodCall> DecodeMethodCall(std::span<const uint8_t> data) const override;
  [[nodiscard]] Expected<Bytes> EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                                    const Value& details) const override;
  [[nodiscard]] Expected<Bytes> EncodeMethodCall(const MethodCall& methodCall) const override;
  [[nodiscard]] Expected<Bytes> EncodeSuccessEnvelope(const Value& result) const override;

  // One instance serves every channel and thread.
  static std::shared_ptr<const StandardMethodCodec> Shared();

 private:
  std::shared_ptr<const StandardCodecExtension> extension_;
};

}  // namespace tarnwick::plugin

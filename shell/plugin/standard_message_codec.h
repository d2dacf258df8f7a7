// Flutter's standard message format: one value to bytes and back, the format
// the Dart side's standard message codec reads and writes. The free functions
// write and read single values inside a larger message (the standard method
// codec puts several values into one message); padding always counts from the
// first byte of the whole message.
//
// Thread rule: nothing here holds state; any thread may use it at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "shell/plugin/errors.h"
#include "shell/plugin/message_codec.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

// How a value of a plugin's own type stands in a message: its type code (128 and
// up, the codes the format leaves free) followed by one standard value, commonly
// the list of its fields, as the Dart side's generated codecs write them.
struct CustomEncoding {
  uint8_t TypeCode;
  Value Fields;
};

inline constexpr uint8_t firstCustomTypeCode = 128;

// Extends the standard codec with a plugin's own types. Both directions may
// give any value, a CustomValue or a standard one (say, a map standing for a
// Dart class); fields may hold own types again.
// Thread rule: an extension is shared by every thread that uses its codec and
// must keep no state of its own.
class StandardCodecExtension {
 public:
  virtual ~StandardCodecExtension() = default;
  // The encoding of value, or an error for a value that is none of this extension's types.
  [[nodiscard]] virtual Expected<CustomEncoding> Encode(const CustomValue& value) const = 0;
  // The value that typeCode and the value read after it stand for, or an error
  // for a code or fields that this extension does not know.
  [[nodiscard]] virtual Expected<Value> Decode(uint8_t typeCode, Value fields) const = 0;
};

class StandardMessageCodec : public MessageCodec {
 public:
  StandardMessageCodec() = default;
  // Codes from 128 up are read and CustomValues written through extension.
  explicit StandardMessageCodec(std::shared_ptr<const StandardCodecExtension> extension)
      : extension_(std::move(extension)) {}

  // The value read from the start of data; bytes after it are ignored.
  [[nodiscard]] Expected<Value> DecodeMessage(std::span<const uint8_t> data) const override;
  [[nodiscard]] Expected<Bytes> EncodeMessage(const Value& message) const override;

  // One instance serves every channel and thread.
  static std::shared_ptr<const StandardMessageCodec> Shared();

 private:
  std::shared_ptr<const StandardCodecExtension> extension_;
};

// The unread remainder of a message, for the read functions below; whole in
// shell/plugin/message_reader.h, which only the files that read values include.
class MessageReader;

// Reading stops with an error at this depth of nested lists and maps, so that
// hostile input cannot exhaust the stack; real messages stay far below it.
inline constexpr int maxNestingDepth = 1000;

// An empty buffer for one message, with room for a typical short one.
Bytes newMessageBuffer();
// Appends one complete value (type byte and payload) to buffer. Without an
// extension, a CustomValue is an error; so is type code 128 and up when reading.
[[nodiscard]] Error writeValue(Bytes& buffer, const Value& value, const StandardCodecExtension* extension = nullptr);
// Appends a length or count in the format's 1, 3 or 5 byte form.
[[nodiscard]] Error writeSize(Bytes& buffer, int64_t size);

// Reads one complete value, padding counted from where input stands now.
[[nodiscard]] Expected<Value> readValue(MessageReader& input, const StandardCodecExtension* extension = nullptr);
// Reads one complete value of a message of originalSize bytes whose unread
// remainder input is; padding counts from that message's first byte.
[[nodiscard]] Expected<Value> readValueAligned(MessageReader& input, size_t originalSize,
                                               const StandardCodecExtension* extension = nullptr);
[[nodiscard]] Expected<uint32_t> readSize(MessageReader& input);

}  // namespace tarnwick::plugin

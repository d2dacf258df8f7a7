// Fuzzes the standard message codec's decoder with the bytes the Dart side could
// send. What decodes must encode again and decode to the same value: a decoder that
// accepts what the encoder cannot reproduce would hand handlers a value no real peer
// meant. The same bytes go through a codec extended with own types too, whose
// extension takes every code from 128 up.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

#include "shell/plugin/standard_message_codec.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::plugin;

// Any own type: its code and its fields as they were read.
struct tagged {
  uint8_t code;
  Value fields;
  friend std::strong_ordering operator<=>(const tagged&, const tagged&) = default;
};

class taggingExtension : public StandardCodecExtension {
 public:
  Expected<CustomEncoding> Encode(const CustomValue& value) const override {
    const tagged* t = value.Get<tagged>();
    if (t == nullptr) return Fail("not tagged");
    return CustomEncoding{t->code, t->fields};
  }
  Expected<Value> Decode(uint8_t typeCode, Value fields) const override {
    return Value(CustomValue(tagged{typeCode, std::move(fields)}));
  }
};

void roundTrip(const StandardMessageCodec& codec, std::span<const uint8_t> data) {
  auto decoded = codec.DecodeMessage(data);
  if (!decoded) return;
  auto encoded = codec.EncodeMessage(*decoded);
  if (!encoded) std::abort();
  auto again = codec.DecodeMessage(*encoded);
  if (!again || !(*again == *decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const StandardMessageCodec extended(std::make_shared<taggingExtension>());
  roundTrip(*StandardMessageCodec::Shared(), std::span(data, size));
  roundTrip(extended, std::span(data, size));
  return 0;
}

// A plugin's own type for the tests of standard codec extensions: a point,
// written as a type code and the list [x, y].
#pragma once

#include <cstdint>
#include <variant>

#include "shell/plugin/standard_message_codec.h"

namespace tarnwick::plugin::fixtures {

struct point {
  int32_t x, y;
  friend auto operator<=>(const point&, const point&) = default;
};

// Points go as a type code (128 unless told otherwise) and the list [x, y], as
// the Dart side's generated codecs write their classes.
class pointExtension : public StandardCodecExtension {
 public:
  explicit pointExtension(uint8_t typeCode = 128) : typeCode_(typeCode) {}

  Expected<CustomEncoding> Encode(const CustomValue& value) const override {
    const point* p = value.Get<point>();
    if (p == nullptr) return Fail("not a point");
    return CustomEncoding{typeCode_, Value(ValueList{Value(p->x), Value(p->y)})};
  }
  Expected<Value> Decode(uint8_t typeCode, Value fields) const override {
    if (typeCode != typeCode_) return Fail("unknown type");
    const auto* list = std::get_if<ValueList>(&fields.Get());
    if (list == nullptr || list->size() != 2 || !(*list)[0].Is<int32_t>() || !(*list)[1].Is<int32_t>()) {
      return Fail("a point is two int32 values");
    }
    return Value(CustomValue(point{(*list)[0].As<int32_t>(), (*list)[1].As<int32_t>()}));
  }

 private:
  uint8_t typeCode_;
};

inline Value pointValue(int32_t x, int32_t y) {
  return Value(CustomValue(point{x, y}));
}

}  // namespace tarnwick::plugin::fixtures

/*
 * Checks the standard message codec against literal byte vectors: values must encode to exactly
 * those bytes, and the bytes must decode back to equal values. Round trips over nested values, odd
 * addresses and size thresholds cover what single vectors cannot. Malformed messages are then
 * matched against error texts, context prefixes included. Most tests use a codec with no extension
 * through the small helpers at the top, and a few drive writeSize, writeValue and the matching
 * read functions directly on a shared buffer or reader. The last two give the codec a
 * pointExtension to cover custom type codes.
 */
#include "shell/plugin/standard_message_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "shell/internal/endian.h"
#include "shell/plugin/json.h"
#include "shell/plugin/message_reader.h"
#include "tests/plugin/point_extension.h"

namespace tarnwick::plugin {
namespace {

using fixtures::pointExtension;
using fixtures::pointValue;

// A failed encoding is recorded without stopping the test and yields empty bytes, so the caller's
// own comparison then runs on an empty message.
Bytes encode(const Value& value) {
  Expected<Bytes> bytes = StandardMessageCodec().EncodeMessage(value);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().Text();
  return bytes.value_or(Bytes{});
}

// Success yields a fixed sentence instead of an error, so a message that wrongly decodes shows up
// as a readable text mismatch and error() is not called on a result that holds a value.
std::string decodeError(const Bytes& bytes) {
  Expected<Value> value = StandardMessageCodec().DecodeMessage(bytes);
  return value.has_value() ? "decoded without error" : value.error().Text();
}

// Joins the pieces in order, so a case can mix inline bytes with a named sequence such as a size
// or an encoded point.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The byte vectors below spell numbers little-endian, the order of every supported host.
TEST(StandardMessageCodec, HostIsLittleEndian) {
  // On a host of the other byte order this test names the cause, where the vectors alone would
  // just show mismatched bytes.
  EXPECT_EQ(endian::HostByteOrder(), endian::ByteOrder::LittleEndian);
}

// One value and its exact encoding, used in both directions. The name only labels failures.
struct wireCase {
  const char* name;
  Value value;
  Bytes bytes;
};

// Padding is part of the expected bytes. A lone float has its type byte at offset 0, so seven
// zeros bring the number to offset 8; an int64 list has type and count first, so six zeros do the
// same. An empty float32 list is still padded, to offset 4. Big integers travel as hex text behind
// a size: -255 is "-ff", size 3, and 2^64 is a 1 with sixteen zeros, size 17 (0x11).
TEST(StandardMessageCodec, EncodesAndDecodesTheWireFormat) {
  const std::vector<wireCase> cases = {
      {"null", Value(), {0x00}},
      {"true", Value(true), {0x01}},
      {"false", Value(false), {0x02}},
      {"int32", Value(int32_t{-2}), {0x03, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", Value(int64_t{1} << 40), {0x04, 0, 0, 0, 0, 0, 0x01, 0, 0}},
      {"string abc", Value("abc"), {0x07, 0x03, 0x61, 0x62, 0x63}},
      {"empty string", Value(""), {0x07, 0x00}},
      {"string with a NUL inside", Value(std::string("a\0b", 3)), {0x07, 0x03, 'a', 0x00, 'b'}},
      {"empty list", Value(ValueList{}), {0x0C, 0x00}},
      {"empty map", Value(ValueMap{}), {0x0D, 0x00}},
      {"float 1.0 padded from the message start",
       Value(1.0),
       {0x06, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
      {"int32 list [1, 2]", Value(Int32List{1, 2}), {0x09, 0x02, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0}},
      {"int64 list [-1]",
       Value(Int64List{-1}),
       {0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float64 list [1.0]", Value(Float64List{1.0}), {0x0B, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"float32 list [1.0, -2.5]",
       Value(Float32List{1.0f, -2.5f}),
       {0x0E, 0x02, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}},
      {"empty float32 list", Value(Float32List{}), {0x0E, 0x00, 0, 0}},
      {"byte list", Value(Bytes{9, 8}), {0x08, 0x02, 0x09, 0x08}},
      {"bigint -255", Value(BigInt(-255)), {0x05, 0x03, '-', 'f', 'f'}},
      {"bigint 0", Value(BigInt(0)), {0x05, 0x01, '0'}},
      {"bigint 2^64",
       Value(*BigInt::FromHex("1" + std::string(16, '0'))),
       {0x05, 0x11, '1', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'}},
      {"list [1, 'a']",
       Value(ValueList{Value(int32_t{1}), Value("a")}),
       {0x0C, 0x02, 0x03, 1, 0, 0, 0, 0x07, 0x01, 'a'}},
      {"map {'k': null}", Value(ValueMap{{Value("k"), Value()}}), {0x0D, 0x01, 0x07, 0x01, 'k', 0x00}},
      // Inside a list the float sits at offset 3, so four padding bytes bring it to 8.
      {"float inside a list",
       Value(ValueList{Value(1.0)}),
       {0x0C, 0x01, 0x06, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
  };
  for (const wireCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.value), c.bytes);
    // Decodes the literal bytes, not the encoder's output, so matching mistakes in encoder and
    // decoder cannot cancel out.
    Expected<Value> decoded = StandardMessageCodec().DecodeMessage(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.value);
  }
}

// The cases sit on both sides of each change of form. Up to 253 the size is its own single byte;
// 0xFE announces two more bytes and 0xFF four more. So 254 becomes FE FE 00, and 65536, which is
// 0x00010000, becomes FF 00 00 01 00.
TEST(StandardMessageCodec, SizesUseOneThreeOrFiveBytes) {
  const std::vector<std::pair<int64_t, Bytes>> cases = {
      {0, {0x00}},
      {253, {0xFD}},
      {254, {0xFE, 0xFE, 0x00}},
      {65535, {0xFE, 0xFF, 0xFF}},
      {65536, {0xFF, 0x00, 0x00, 0x01, 0x00}},
      {4294967295, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [size, bytes] : cases) {
    SCOPED_TRACE(size);
    Bytes buffer;
    // writeSize returns an error that tests as true when set, so false here means success.
    ASSERT_FALSE(writeSize(buffer, size));
    EXPECT_EQ(buffer, bytes);
    MessageReader input(bytes);
    Expected<uint32_t> read = readSize(input);
    ASSERT_TRUE(read.has_value()) << read.error().Text();
    EXPECT_EQ(*read, size);
    // Nothing may be left over: a reader that stopped short or ran past the size would misplace
    // whatever follows it in a real message.
    EXPECT_EQ(input.Unread(), 0u);
  }

  // Sizes outside 0 to 2^32 - 1 are refused, and the refusal must come before a marker byte is
  // appended, so the buffer stays empty through both calls.
  Bytes buffer;
  EXPECT_EQ(writeSize(buffer, -1).Text(), "invalid size: negative");
  EXPECT_TRUE(writeSize(buffer, int64_t{1} << 32));
  EXPECT_TRUE(buffer.empty());
}

TEST(StandardMessageCodec, StringsAtTheSizeThresholdsRoundTrip) {
  for (size_t length : {253u, 254u, 65535u, 65536u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'x');
    const Bytes bytes = encode(Value(text));
    // One type byte, then the size, then the text. Length 253 gives 1 + 1 + 253 = 255 bytes, while
    // 254 gives 1 + 3 + 254 = 258, because the size itself grew.
    EXPECT_EQ(bytes.size(), 1 + (length < 254 ? 1 : length <= 65535 ? 3 : 5) + length);
    Expected<Value> decoded = StandardMessageCodec().DecodeMessage(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->As<std::string>(), text);
  }
}

TEST(StandardMessageCodec, NestedValuesOfEveryKindRoundTrip) {
  // Plain doubles never compare equal to NaN, so the equality check below holds only if Value's
  // own comparison treats two NaNs as equal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Scalars and a short string between the typed lists vary the offsets from which padding is
  // counted. The big integers are wider than 64 bits, and the last string holds bytes that are not
  // valid UTF-8, which must come through unchanged.
  const Value nested(ValueMap{
      {Value("scalars"), Value(ValueList{Value(), Value(true), Value(false), Value(int32_t{-7}),
                                         Value(std::numeric_limits<int64_t>::min()), Value(-0.0), Value(nan),
                                         Value(std::numeric_limits<double>::infinity())})},
      {Value("big"), Value(ValueList{Value(*BigInt::FromHex("-" + std::string(50, 'f'))),
                                     Value(*BigInt::FromHex("deadbeefcafebabe1234"))})},
      {Value("typed"), Value(ValueList{Value(int32_t{1}), Value(Int32List{-1, 0, 1}), Value(Int64List{1, 2, 3}),
                                       Value("odd"), Value(Float64List{0.5, nan}), Value(Bytes{0, 255})})},
      // Keys of every kind are accepted, compound ones included.
      {Value(Int32List{4}), Value("int32 list key")},
      {Value(ValueMap{{Value(1.5), Value()}}), Value("map key")},
      {Value(ValueList{Value(), Value(ValueList{})}), Value(ValueMap{{Value(int64_t{3}), Value(Float64List{})}})},
      {Value(BigInt(-1)), Value(std::string("\xff\xfe not UTF-8", 12))},
  });
  const Bytes bytes = encode(nested);
  Expected<Value> decoded = StandardMessageCodec().DecodeMessage(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ(*decoded, nested);
  // Encoding again catches differences that value equality might let pass, such as -0.0 coming
  // back as 0.0. It also requires the map entries to keep the same order.
  EXPECT_EQ(encode(*decoded), bytes);
}

// A float32 list after a string of 0 to 3 bytes inside a list: its floats start
// at the next multiple of 4 counted from the message's first byte.
TEST(StandardMessageCodec, Float32ListsArePaddedToFourFromTheMessageStart) {
  const Bytes one = {0x00, 0x00, 0x80, 0x3F};
  // With lengths 0 to 3 the floats would start at 6, 7, 8 and 9. They move to 8, 8, 8 and 12,
  // which takes 2, 1, 0 and 3 padding bytes.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      // list header (2), string (2 + length), type byte and count: the floats would start at 6 + length.
      {"", concat({{0x0C, 0x02, 0x07, 0x00, 0x0E, 0x01, 0, 0}, one})},
      {"a", concat({{0x0C, 0x02, 0x07, 0x01, 'a', 0x0E, 0x01, 0}, one})},
      {"ab", concat({{0x0C, 0x02, 0x07, 0x02, 'a', 'b', 0x0E, 0x01}, one})},
      {"abc", concat({{0x0C, 0x02, 0x07, 0x03, 'a', 'b', 'c', 0x0E, 0x01, 0, 0, 0}, one})},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    const Value value(ValueList{Value(text), Value(Float32List{1.0f})});
    EXPECT_EQ(encode(value), bytes);
    Expected<Value> decoded = StandardMessageCodec().DecodeMessage(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, value);
  }
}

// A message at an odd address puts its typed lists' elements off their natural alignment.
TEST(StandardMessageCodec, TypedListsDecodeAtAnyAddress) {
  const std::vector<Value> lists = {Value(Int32List{1, -2, 3}), Value(Int64List{-5, int64_t{1} << 40}),
                                    Value(Float64List{0.5, -1e300}), Value(Float64List{}),
                                    Value(Float32List{0.25f, -3e38f, 1.0f})};
  for (const Value& list : lists) {
    SCOPED_TRACE(list.TypeName());
    const Bytes message = encode(list);
    // An offset of 1 misaligns both 4-byte and 8-byte elements. An offset of 4 leaves 4-byte
    // elements aligned and, in a buffer aligned to 8, puts only the 8-byte ones off.
    for (size_t offset : {0u, 1u, 4u}) {
      Bytes shifted(offset, 0xAA);
      shifted.insert(shifted.end(), message.begin(), message.end());
      // The span begins at the message's own first byte, so padding has to be counted from there
      // and not from the buffer or the memory address.
      Expected<Value> decoded = StandardMessageCodec().DecodeMessage(std::span<const uint8_t>(shifted).subspan(offset));
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
      EXPECT_EQ(*decoded, list);
    }
  }
}

// The two extra bytes would be a float32 list with a cut-off size if they were read, so success
// shows that decoding stops after the first value.
TEST(StandardMessageCodec, DecodingIgnoresBytesAfterTheValue) {
  Expected<Value> decoded = StandardMessageCodec().DecodeMessage(Bytes{0x07, 0x01, 'a', 0x0E, 0xFF});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, Value("a"));
}

// Two entries are declared, "a" to 1 and "a" to 2. The result has one entry holding 2, so a
// decoded map can be smaller than its declared count.
TEST(StandardMessageCodec, LaterMapEntryReplacesAnEqualKey) {
  const Bytes bytes = {0x0D, 0x02, 0x07, 0x01, 'a', 0x03, 1, 0, 0, 0, 0x07, 0x01, 'a', 0x03, 2, 0, 0, 0};
  Expected<Value> decoded = StandardMessageCodec().DecodeMessage(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, Value(ValueMap{{Value("a"), Value(int32_t{2})}}));
}

// Compares key and value across the two containers, whose pair types need not be the same.
bool sameEntry(const ValueMap::value_type& a, const std::pair<const Value, Value>& b) {
  return a.first == b.first && a.second == b.second;
}

// Maps arrive in the sender's order, not sorted, and may repeat keys; small and
// large maps take different sorting paths.
TEST(StandardMessageCodec, UnsortedMapsWithRepeatedKeysKeepTheLastOfEach) {
  // The key formula decides how much repetition each size gets. With 40 entries, steps of 7 modulo
  // 21 give only k1000, k993 and k986, each written 13 or 14 times; with 300, modulo 151, there
  // are 151 different keys.
  for (int entries : {3, 5, 40, 300}) {
    SCOPED_TRACE(entries);
    Bytes bytes = {0x0D};
    // The map is written piece by piece so that the repeated keys really reach the wire.
    ASSERT_FALSE(writeSize(bytes, entries));
    // A plain std::map fed by insert_or_assign serves as the reference: it sorts by the same Value
    // order and keeps the last value of each key.
    std::map<Value, Value> model;
    for (int i = 0; i < entries; ++i) {
      // Keys fall in descending order and each comes back once or twice.
      const Value key("k" + std::to_string(1000 - (i * 7) % (entries / 2 + 1)));
      ASSERT_FALSE(writeValue(bytes, key));
      ASSERT_FALSE(writeValue(bytes, Value(int32_t{i})));
      model.insert_or_assign(key, Value(int32_t{i}));
    }
    Expected<Value> decoded = StandardMessageCodec().DecodeMessage(bytes);
    ASSERT_TRUE(decoded.has_value());
    const ValueMap& map = decoded->As<ValueMap>();
    ASSERT_EQ(map.size(), model.size());
    // Compares position by position, so the decoded map must also be in key order, not merely hold
    // the same entries.
    EXPECT_TRUE(std::equal(map.begin(), map.end(), model.begin(), model.end(), sameEntry));
  }
}

// The decoder takes more spellings than the encoder writes: "-FF" decodes to -255, which is
// encoded as "-ff".
TEST(StandardMessageCodec, BigIntTextAcceptsSignsAndEitherCase) {
  const std::vector<std::pair<std::string, BigInt>> accepted = {
      {"-FF", BigInt(-255)}, {"+1f", BigInt(31)}, {"0", BigInt(0)}, {"AbC", BigInt(0xabc)}};
  for (const auto& [text, number] : accepted) {
    SCOPED_TRACE(text);
    // The length fits the single-byte size form because these texts are far shorter than 254
    // characters.
    Bytes bytes = {0x05, static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    Expected<Value> decoded = StandardMessageCodec().DecodeMessage(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(decoded->As<BigInt>(), number);
  }
  // Refused are no digits at all, a sign alone, a 0x prefix, a letter beyond f, blanks on either
  // side, a doubled sign and a sign at the end.
  for (std::string text : {"", "-", "+", "0x1f", "1g", " 1", "1 ", "--1", "1-"}) {
    SCOPED_TRACE(text);
    Bytes bytes = {0x05, static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    EXPECT_EQ(decodeError(bytes), "failed to decode data to message: invalid binary encoding for bigint");
  }
}

// Texts are matched whole, so a change of wording or wrapping in the codec shows up here. "EOF"
// means nothing was left where a number or size should begin, "unexpected EOF" that it began and
// was cut: 0x03 alone gives the first, 0x03 with two bytes the second. Strings and big integers
// add what was being read; byte lists and typed lists do not.
TEST(StandardMessageCodec, DecodeErrorsCarryTheirContext) {
  const std::string prefix = "failed to decode data to message: ";
  const std::string corrupted = "message corrupted: not enough bytes in buffer";
  const std::string cutSize = "message corrupted: size cut off by the end of the message";
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{}, "reading value type: EOF"},
      {{0x0F}, "invalid message value type"},
      {{0xFF}, "invalid message value type"},
      {{0x03}, "EOF"},
      {{0x03, 1, 2}, "unexpected EOF"},
      {{0x04, 1, 2, 3, 4, 5, 6, 7}, "unexpected EOF"},
      // Padding is skipped even when it runs out, then the number is missing.
      {{0x06, 0, 0}, "EOF"},
      {{0x06, 0, 0, 0, 0, 0, 0, 0, 1, 2}, "unexpected EOF"},
      {{0x07}, "reading byte slice for string: reading size: EOF"},
      {{0x07, 0x05, 'a'}, "reading byte slice for string: " + corrupted},
      {{0x07, 0xFE, 0x01}, "reading byte slice for string: reading size: " + cutSize},
      {{0x05}, "reading byte slice for bigint: reading size: EOF"},
      {{0x05, 0x04, '1'}, "reading byte slice for bigint: " + corrupted},
      {{0x08, 0x05, 1, 2}, corrupted},
      {{0x08, 0xFF, 1, 0, 0}, "reading size: " + cutSize},
      {{0x08, 0xFE}, "reading size: " + cutSize},
      {{0x09}, "EOF"},
      {{0x09, 0x02}, "EOF"},
      {{0x09, 0x02, 0, 0, 1, 0, 0, 0}, "unexpected EOF"},
      {{0x0A, 0xFF, 0xFF, 0xFF}, cutSize},
      {{0x0E, 0x01, 0, 0}, "EOF"},
      {{0x0E, 0x02, 0, 0, 0, 0, 0x80, 0x3F, 0}, "unexpected EOF"},
      {{0x0C}, "EOF"},
      {{0x0C, 0x02, 0x00, 0x0F}, "invalid message value type"},
      {{0x0D, 0x01, 0x00, 0x07, 0x09}, "reading byte slice for string: " + corrupted},
  };
  for (const auto& [bytes, cause] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(decodeError(bytes), prefix + cause);
  }
}

// Counts that the remaining bytes cannot hold fail before any memory is reserved for them.
TEST(StandardMessageCodec, HugeDeclaredCountsFailAtOnce) {
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A list element takes at least one byte and a map entry at least two, a type byte each for key
  // and value. That is why a map of just 2 entries is refused with 3 bytes left: it needs 4. The
  // typed and byte lists report the shortage with their ordinary errors.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {concat({{0x0C}, huge, {0x00, 0x00, 0x00}}),
       "message corrupted: a list of 4294967295 elements cannot fit in the 3 bytes left"},
      {concat({{0x0D}, huge, {0x00, 0x00, 0x00}}),
       "message corrupted: a map of 4294967295 entries cannot fit in the 3 bytes left"},
      {concat({{0x0D, 0x02}, {0x00, 0x00, 0x00}}),
       "message corrupted: a map of 2 entries cannot fit in the 3 bytes left"},
      {concat({{0x0B}, huge, {0, 0, 1, 2, 3}}), "unexpected EOF"},
      {concat({{0x09}, huge, {0, 0, 0}}), "unexpected EOF"},
      {concat({{0x08}, huge, {1, 2, 3}}), "message corrupted: not enough bytes in buffer"},
  };
  for (const auto& [bytes, cause] : cases) {
    SCOPED_TRACE(cause);
    EXPECT_EQ(decodeError(bytes), "failed to decode data to message: " + cause);
  }
}

// Each level is a list of one element, and the innermost element is null, so the result has 2 *
// depth + 1 bytes.
Bytes nestedLists(size_t depth) {
  Bytes bytes;
  for (size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0x0C, 0x01});
  bytes.push_back(0x00);
  return bytes;
}

TEST(StandardMessageCodec, NestingIsBoundedWithoutExhaustingTheStack) {
  // The limit itself is still allowed, for decoding and for encoding the result again; one level
  // more is refused. The expected text spells out 1000, while the depths come from
  // maxNestingDepth.
  Expected<Value> deepest = StandardMessageCodec().DecodeMessage(nestedLists(maxNestingDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().Text();
  EXPECT_EQ(encode(*deepest), nestedLists(maxNestingDepth));

  const std::string tooDeep =
      "failed to decode data to message: message corrupted: lists and maps nested deeper than 1000 levels";
  EXPECT_EQ(decodeError(nestedLists(maxNestingDepth + 1)), tooDeep);
  // A million nested-list type bytes, the list count of each being its neighbour's type byte.
  EXPECT_EQ(decodeError(Bytes(1'000'000, 0x0C)), tooDeep);
  Bytes maps;
  // Each map has one entry with a null key, and its value is the next map, so the depth grows
  // through map values. The last map has no value, but the depth limit is reached long before
  // that.
  for (int i = 0; i < 500'000; ++i) maps.insert(maps.end(), {0x0D, 0x01, 0x00});
  EXPECT_EQ(decodeError(maps), tooDeep);
}

// Value can hold kinds for which this codec has no type byte. Encoding them must return an error
// naming the kind, even when the offending value lies below others already written.
TEST(StandardMessageCodec, RefusesJsonKindsWithTheirTypeName) {
  const std::string hint = "failed to encode message: invalid type provided to message codec: type ";
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(RawJson{"{}"}), hint + "rawjson is not supported by StandardMessageCodec"},
      {Value(Json::object()), hint + "json is not supported by StandardMessageCodec"},
      // A nested refusal ends the whole encoding with the same, unwrapped error.
      {Value(ValueList{Value(1.0), Value(ValueMap{{Value("k"), Value(Json(1))}})}),
       hint + "json is not supported by StandardMessageCodec"},
  };
  for (const auto& [value, text] : cases) {
    Expected<Bytes> bytes = StandardMessageCodec().EncodeMessage(value);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().Text(), text);
  }
}

TEST(StandardMessageCodec, ReadValueAlignedCountsPaddingFromTheMessageStart) {
  // "ab" then 1.0: the float's type byte is at offset 4, so three padding bytes follow it.
  const Bytes message = {0x07, 0x02, 'a', 'b', 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  MessageReader input(message);
  Expected<Value> first = readValue(input);
  ASSERT_TRUE(first.has_value());
  // The second argument is the length of the whole message, not of the part left. Here it is 16
  // with 12 bytes unread, which places the value at offset 4.
  Expected<Value> second = readValueAligned(input, message.size());
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(*second, Value(1.0));

  // Read from its own position instead, the same remainder is misaligned.
  MessageReader remainder(std::span<const uint8_t>(message).subspan(4));
  // Counted from the remainder's start, the type byte is at offset 0 and seven bytes are skipped
  // as padding. Of the 12 bytes only 4 are then left for an 8-byte number.
  Expected<Value> misread = readValue(remainder);
  ASSERT_FALSE(misread.has_value());
  EXPECT_EQ(misread.error().Text(), "unexpected EOF");

  // writeValue pads by the length the buffer already has, so the buffer must begin with the
  // message's first byte. With four bytes present the type byte lands at offset 4 and three zeros
  // follow.
  Bytes written = {0x07, 0x02, 'a', 'b'};
  ASSERT_FALSE(writeValue(written, Value(1.0)));
  EXPECT_EQ(written, message);
}

TEST(StandardMessageCodec, OwnTypesTravelUnderTheirTypeCodes) {
  const StandardMessageCodec codec(std::make_shared<pointExtension>());
  // The type code 128 (0x80), then the fields as an ordinary list of two int32 values. The
  // extension supplies only the code and the list; the codec writes both.
  const Bytes point12 = {0x80, 0x0C, 0x02, 0x03, 1, 0, 0, 0, 0x03, 2, 0, 0, 0};
  // The same point bytes appear as a whole message, a list element and a map key, so a custom
  // value is encoded alike wherever it stands. In the last case the float ends at offset 16 and
  // the point follows directly, since int32 values take no padding.
  const std::vector<wireCase> cases = {
      {"point", pointValue(1, 2), point12},
      {"points in a list", Value(ValueList{pointValue(1, 2), Value("a")}),
       concat({{0x0C, 0x02}, point12, {0x07, 0x01, 'a'}})},
      {"point as a map key", Value(ValueMap{{pointValue(1, 2), Value()}}), concat({{0x0D, 0x01}, point12, {0x00}})},
      // Its fields start at offset 1, so a float among them is padded from the message start.
      {"standard values around",
       Value(ValueList{Value(1.0), pointValue(-1, 0)}),
       {0x0C, 0x02, 0x06, 0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0xF0,
        0x3F, 0x80, 0x0C, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0, 0, 0, 0}},
  };
  for (const wireCase& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<Bytes> bytes = codec.EncodeMessage(c.value);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
    EXPECT_EQ(*bytes, c.bytes);
    Expected<Value> decoded = codec.DecodeMessage(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.value);
  }
}

TEST(StandardMessageCodec, OwnTypesFailClearlyBothWays) {
  const StandardMessageCodec plain;
  const StandardMessageCodec extended(std::make_shared<pointExtension>());
  // Code 13 is 0x0D, the type byte that opens a map, so a point sent under it would be read back
  // as one. The codec refuses it while encoding.
  const StandardMessageCodec misnumbered(std::make_shared<pointExtension>(13));
  const std::string encodeFailed = "failed to encode message: ";
  const std::string decodeFailed = "failed to decode data to message: ";

  EXPECT_EQ(
      plain.EncodeMessage(pointValue(1, 2)).error().Text(),
      encodeFailed + "invalid type provided to message codec: type custom is not supported by StandardMessageCodec");
  EXPECT_EQ(extended.EncodeMessage(Value(CustomValue(std::string("x")))).error().Text(),
            encodeFailed + "encoding a custom value: not a point");
  EXPECT_EQ(misnumbered.EncodeMessage(pointValue(1, 2)).error().Text(),
            encodeFailed + "custom type code 13 is below 128, among the standard ones");

  // The cases follow the order of decoding. Without an extension the type byte is refused
  // outright. With one, the fields are read as a standard value, and errors there say so; only a
  // complete value such as the null in 80 00 gets as far as the extension, whose refusal is
  // prefixed with the type code.
  const std::vector<std::tuple<const StandardMessageCodec*, Bytes, std::string>> decodes = {
      {&plain, {0x80, 0x00}, "invalid message value type"},
      {&extended, {0x81, 0x00}, "decoding custom type 129: unknown type"},
      {&extended, {0x80, 0x00}, "decoding custom type 128: a point is two int32 values"},
      {&extended, {0x80}, "reading custom value fields: reading value type: EOF"},
      {&extended, {0x80, 0x0C, 0x02, 0x03, 1}, "reading custom value fields: unexpected EOF"},
  };
  for (const auto& [codec, bytes, cause] : decodes) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    Expected<Value> decoded = codec->DecodeMessage(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Text(), decodeFailed + cause);
  }

  // Own types nest like lists: hostile input cannot exhaust the stack through them.
  Expected<Value> deep = extended.DecodeMessage(Bytes(1'000'000, 0x80));
  // Each 0x80 opens a custom value whose fields are the next custom value, so a million of them
  // nest without a list or map between them and must meet the same depth limit.
  ASSERT_FALSE(deep.has_value());
  // Searches for the limit's text instead of matching the whole message, so context added around
  // it does not matter.
  EXPECT_NE(deep.error().Text().find("nested deeper than 1000 levels"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::plugin

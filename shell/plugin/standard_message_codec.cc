#include "shell/plugin/standard_message_codec.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "shell/plugin/message_reader.h"

namespace tarnwick::plugin {

namespace {

enum TypeCode : uint8_t {
  typeNull = 0,
  typeTrue = 1,
  typeFalse = 2,
  typeInt32 = 3,
  typeInt64 = 4,
  typeBigInt = 5,
  typeFloat64 = 6,
  typeString = 7,
  typeBytes = 8,
  typeInt32List = 9,
  typeInt64List = 10,
  typeFloat64List = 11,
  typeList = 12,
  typeMap = 13,
  typeFloat32List = 14,
};

constexpr uint8_t sizeMarker16 = 254;
constexpr uint8_t sizeMarker32 = 255;
constexpr int64_t maxSize = 0xFFFFFFFF;
// Most messages are short: one allocation holds them without regrowing the buffer.
constexpr size_t smallMessageCapacity = 64;

// Numbers travel in the host's byte order (see endian.h), so their bytes are
// copied exactly as they lie in memory.
void appendBytes(Bytes& buffer, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer.insert(buffer.end(), bytes, bytes + size);
}

template <class T>
void appendNumber(Bytes& buffer, T number) {
  appendBytes(buffer, &number, sizeof number);
}

// Zero bytes up to the next multiple of alignment, counted from the message's first byte.
void writeAlignment(Bytes& buffer, size_t alignment) {
  if (const size_t misalignment = buffer.size() % alignment; misalignment != 0) {
    buffer.insert(buffer.end(), alignment - misalignment, 0);
  }
}

Error writeByteList(Bytes& buffer, const void* data, size_t size) {
  if (Error err = writeSize(buffer, static_cast<int64_t>(size))) return err;
  appendBytes(buffer, data, size);
  return {};
}

template <class T>
Error writeTypedList(Bytes& buffer, TypeCode type, const std::vector<T>& list, size_t alignment) {
  buffer.push_back(type);
  if (Error err = writeSize(buffer, static_cast<int64_t>(list.size()))) return err;
  writeAlignment(buffer, alignment);
  appendBytes(buffer, list.data(), list.size() * sizeof(T));
  return {};
}

struct valueWriter {
  Bytes& buffer;
  const Value& value;
  const StandardCodecExtension* extension;

  Error operator()(const std::monostate&) const {
    buffer.push_back(typeNull);
    return {};
  }
  Error operator()(const bool& v) const {
    buffer.push_back(v ? typeTrue : typeFalse);
    return {};
  }
  Error operator()(const int32_t& v) const {
    buffer.push_back(typeInt32);
    appendNumber(buffer, v);
    return {};
  }
  Error operator()(const int64_t& v) const {
    buffer.push_back(typeInt64);
    appendNumber(buffer, v);
    return {};
  }
  Error operator()(const BigInt& v) const {
    buffer.push_back(typeBigInt);
    const std::string text = v.Hex();
    return writeByteList(buffer, text.data(), text.size());
  }
  Error operator()(const double& v) const {
    buffer.push_back(typeFloat64);
    writeAlignment(buffer, 8);
    appendNumber(buffer, v);
    return {};
  }
  Error operator()(const std::string& v) const {
    buffer.push_back(typeString);
    return writeByteList(buffer, v.data(), v.size());
  }
  Error operator()(const Bytes& v) const {
    buffer.push_back(typeBytes);
    return writeByteList(buffer, v.data(), v.size());
  }
  Error operator()(const Int32List& v) const { return writeTypedList(buffer, typeInt32List, v, 4); }
  Error operator()(const Int64List& v) const { return writeTypedList(buffer, typeInt64List, v, 8); }
  Error operator()(const Float32List& v) const { return writeTypedList(buffer, typeFloat32List, v, 4); }
  Error operator()(const Float64List& v) const { return writeTypedList(buffer, typeFloat64List, v, 8); }
  Error operator()(const ValueList& v) const {
    buffer.push_back(typeList);
    if (Error err = writeSize(buffer, static_cast<int64_t>(v.size()))) return err;
    for (const Value& element : v) {
      if (Error err = writeValue(buffer, element, extension)) return err;
    }
    return {};
  }
  Error operator()(const ValueMap& v) const {
    buffer.push_back(typeMap);
    if (Error err = writeSize(buffer, static_cast<int64_t>(v.size()))) return err;
    for (const auto& [entryKey, entryValue] : v) {
      if (Error err = writeValue(buffer, entryKey, extension)) return err;
      if (Error err = writeValue(buffer, entryValue, extension)) return err;
    }
    return {};
  }
  // JSON text and JSON trees belong to JSON channels; this format has no type code for them.
  Error operator()(const RawJson&) const { return unsupported(); }
  Error operator()(const JsonTree&) const { return unsupported(); }
  Error operator()(const CustomValue& v) const {
    if (extension == nullptr) return unsupported();
    Expected<CustomEncoding> encoding = extension->Encode(v);
    if (!encoding) return encoding.error().Wrap("encoding a custom value");
    if (encoding->TypeCode < firstCustomTypeCode) {
      return Error(fmt::format("custom type code {} is below {}, among the standard ones", encoding->TypeCode,
                               firstCustomTypeCode));
    }
    buffer.push_back(encoding->TypeCode);
    return writeValue(buffer, encoding->Fields, extension);
  }

  Error unsupported() const {
    return MessageTypeError(fmt::format("type {} is not supported by StandardMessageCodec", value.TypeName()));
  }
};

constexpr const char* eofText = "EOF";
constexpr const char* unexpectedEOFText = "unexpected EOF";

// A length or count in the format's 1, 3 or 5 byte form. On failure it returns
// the reason, a constant text, so that reading a size builds no error value.
const char* takeSize(MessageReader& input, uint32_t& size) {
  const uint8_t* first;
  if (!input.Take(1, first)) return eofText;
  const uint8_t marker = *first;
  if (marker < sizeMarker16) {
    size = marker;
    return nullptr;
  }
  const size_t width = marker == sizeMarker16 ? 2 : 4;
  const uint8_t* bytes;
  if (!input.Take(width, bytes)) {
    input.Skip(width);
    return "message corrupted: size cut off by the end of the message";
  }
  if (width == 2) {
    uint16_t narrow;
    std::memcpy(&narrow, bytes, sizeof narrow);
    size = narrow;
  } else {
    std::memcpy(&size, bytes, sizeof size);
  }
  return nullptr;
}

// One message being decoded: its unread remainder and, once reading has failed,
// why. The readers return false on failure and leave the reason here, so that a
// message that reads well builds and destroys no error value for each element.
struct decoding {
  // A copy of the caller's reader, handed back when decoding ends, so that the
  // readers reach the bytes without going through one more reference.
  MessageReader input;
  // Padding counts from the first byte of the message, originalSize bytes long.
  size_t originalSize;
  const StandardCodecExtension* extension;
  Error failure;

  // Out of line and cold: building an error inline would give every reader,
  // called for every value, the stack frame and register saves of that work.
  [[gnu::cold, gnu::noinline]] bool fail(Error error) {
    failure = std::move(error);
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool fail(const char* text) { return fail(Error(text)); }
  // Puts context in front of the reason a nested reader left.
  [[gnu::cold, gnu::noinline]] bool wrap(std::string_view context) { return fail(failure.Wrap(context)); }
  // A list or map declaring more elements than the bytes left can hold.
  [[gnu::cold, gnu::noinline]] bool failCount(std::string_view container, std::string_view elements, uint32_t count) {
    return fail(Error(fmt::format("message corrupted: a {} of {} {} cannot fit in the {} bytes left", container, count,
                                  elements, input.Unread())));
  }
  [[gnu::cold, gnu::noinline]] bool failNesting() {
    return fail(Error(fmt::format("message corrupted: lists and maps nested deeper than {} levels", maxNestingDepth)));
  }
};

// The readers below build each value in place, in the slot of its list or map,
// which holds null until then. Null owns nothing, so the variant is made anew
// over it: emplace would first dispatch on the held kind to destroy the null,
// and for a kind whose construction may throw it would build a temporary variant
// and move it in. Should the construction throw, the slot is null again.
template <class T, class... Args>
T& fillNull(Value& slot, Args&&... args) {
  Value::Variant* variant = &slot.Get();
  try {
    return *std::get_if<T>(std::construct_at(variant, std::in_place_type<T>, std::forward<Args>(args)...));
  } catch (...) {
    std::construct_at(variant);
    throw;
  }
}

template <class T>
bool readNumber(decoding& in, Value& out) {
  if (in.input.Unread() == 0) return in.fail(eofText);
  const uint8_t* bytes;
  if (!in.input.Take(sizeof(T), bytes)) {
    in.input.Skip(sizeof(T));
    return in.fail(unexpectedEOFText);
  }
  T number;
  std::memcpy(&number, bytes, sizeof number);
  fillNull<T>(out, number);
  return true;
}

// Skips the padding before a value aligned to alignment within a message of originalSize bytes.
void readAlignment(decoding& in, size_t alignment) {
  const size_t position = in.originalSize - in.input.Unread();
  if (const size_t misalignment = position % alignment; misalignment != 0) in.input.Skip(alignment - misalignment);
}

// The bytes of a string, byte list or big integer; false with the reason left in `in`.
bool readByteList(decoding& in, std::span<const uint8_t>& bytes) {
  uint32_t size;
  if (const char* failure = takeSize(in.input, size)) {
    in.fail(failure);
    return in.wrap("reading size");
  }
  const uint8_t* taken;
  if (!in.input.Take(size, taken)) {
    in.input.Skip(size);
    return in.fail("message corrupted: not enough bytes in buffer");
  }
  bytes = std::span(taken, size);
  return true;
}

// Padding aligns the elements within the message, and message buffers come from
// the allocator, so the elements normally lie at an address aligned for T. Then
// the list is built by one copy; the copy that filled the message buffer
// created T objects there. Otherwise it is zero-filled and copied over.
template <class T>
std::vector<T> typedListFrom(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (reinterpret_cast<uintptr_t>(bytes.data()) % alignof(T) == 0) {
    const auto* first = reinterpret_cast<const T*>(bytes.data());
    return std::vector<T>(first, first + bytes.size() / sizeof(T));
  }
  std::vector<T> list(bytes.size() / sizeof(T));
  std::memcpy(list.data(), bytes.data(), bytes.size());
  return list;
}

template <class T>
bool readTypedList(decoding& in, size_t alignment, Value& out) {
  uint32_t count;
  if (const char* failure = takeSize(in.input, count)) return in.fail(failure);
  readAlignment(in, alignment);
  const size_t byteCount = size_t{count} * sizeof(T);
  if (byteCount > 0 && in.input.Unread() == 0) return in.fail(eofText);
  // The declared count is checked against the bytes that are there before any memory is reserved.
  const uint8_t* bytes;
  if (!in.input.Take(byteCount, bytes)) {
    in.input.Skip(byteCount);
    return in.fail(unexpectedEOFText);
  }
  fillNull<std::vector<T>>(out, typedListFrom<T>(std::span(bytes, byteCount)));
  return true;
}

// Reads one value into out, which holds null.
bool readValueInto(decoding& in, int depth, Value& out);

bool withinNesting(decoding& in, int depth) {
  return depth < maxNestingDepth || in.failNesting();
}

bool readList(decoding& in, int depth, Value& out) {
  uint32_t count;
  if (const char* failure = takeSize(in.input, count)) return in.fail(failure);
  if (!withinNesting(in, depth)) return false;
  // Every element takes at least its type byte.
  if (count > in.input.Unread()) return in.failCount("list", "elements", count);
  for (Value& element : fillNull<ValueList>(out, count)) {
    if (!readValueInto(in, depth + 1, element)) return false;
  }
  return true;
}

bool readMap(decoding& in, int depth, Value& out) {
  uint32_t count;
  if (const char* failure = takeSize(in.input, count)) return in.fail(failure);
  if (!withinNesting(in, depth)) return false;
  // Every entry takes at least the type bytes of its key and its value.
  if (size_t{count} * 2 > in.input.Unread()) return in.failCount("map", "entries", count);
  std::vector<ValueMap::value_type> entries(count);
  for (auto& [key, value] : entries) {
    if (!readValueInto(in, depth + 1, key) || !readValueInto(in, depth + 1, value)) return false;
  }
  fillNull<ValueMap>(out, ValueMap::FromEntries(std::move(entries)));
  return true;
}

// A value of an own type: the extension reads it from the value after its code,
// which counts as nested one level deeper, like a list's element.
bool readCustom(decoding& in, int depth, uint8_t typeCode, Value& out) {
  if (!withinNesting(in, depth)) return false;
  Value fields;
  if (!readValueInto(in, depth + 1, fields)) return in.wrap("reading custom value fields");
  Expected<Value> decoded = in.extension->Decode(typeCode, std::move(fields));
  if (!decoded) return in.fail(decoded.error().Wrap(fmt::format("decoding custom type {}", typeCode)));
  out = std::move(*decoded);
  return true;
}

// Every kind but the scalars below: out of line, so that reading a scalar, the
// most common value, pays neither the frame nor the saved registers of this work.
[[gnu::noinline]] bool readOtherInto(decoding& in, int depth, uint8_t typeCode, Value& out) {
  switch (typeCode) {
    case typeBigInt: {
      std::span<const uint8_t> text;
      if (!readByteList(in, text)) return in.wrap("reading byte slice for bigint");
      std::optional<BigInt> number =
          BigInt::FromHex(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
      if (!number) return in.fail("invalid binary encoding for bigint");
      fillNull<BigInt>(out, std::move(*number));
      return true;
    }
    case typeBytes: {
      std::span<const uint8_t> bytes;
      if (!readByteList(in, bytes)) return false;
      fillNull<Bytes>(out, bytes.begin(), bytes.end());
      return true;
    }
    case typeInt32List:
      return readTypedList<int32_t>(in, 4, out);
    case typeInt64List:
      return readTypedList<int64_t>(in, 8, out);
    case typeFloat64List:
      return readTypedList<double>(in, 8, out);
    case typeFloat32List:
      return readTypedList<float>(in, 4, out);
    case typeList:
      return readList(in, depth, out);
    case typeMap:
      return readMap(in, depth, out);
    default:
      if (typeCode >= firstCustomTypeCode && in.extension != nullptr) return readCustom(in, depth, typeCode, out);
      return in.fail("invalid message value type");
  }
}

bool readValueInto(decoding& in, int depth, Value& out) {
  const uint8_t* typeByte;
  if (!in.input.Take(1, typeByte)) {
    in.fail(eofText);
    return in.wrap("reading value type");
  }
  switch (const uint8_t typeCode = *typeByte) {
    case typeNull:
      return true;
    case typeTrue:
      fillNull<bool>(out, true);
      return true;
    case typeFalse:
      fillNull<bool>(out, false);
      return true;
    case typeInt32:
      return readNumber<int32_t>(in, out);
    case typeInt64:
      return readNumber<int64_t>(in, out);
    case typeFloat64:
      readAlignment(in, 8);
      return readNumber<double>(in, out);
    case typeString: {
      std::span<const uint8_t> text;
      if (!readByteList(in, text)) return in.wrap("reading byte slice for string");
      fillNull<std::string>(out, reinterpret_cast<const char*>(text.data()), text.size());
      return true;
    }
    default:
      return readOtherInto(in, depth, typeCode, out);
  }
}

Expected<Value> readValueAt(MessageReader& input, size_t originalSize, const StandardCodecExtension* extension) {
  decoding in{input, originalSize, extension, {}};
  Value value;
  const bool read = readValueInto(in, 0, value);
  input = in.input;
  if (!read) return Fail(std::move(in.failure));
  return value;
}

}  // namespace

Bytes newMessageBuffer() {
  Bytes buffer;
  buffer.reserve(smallMessageCapacity);
  return buffer;
}

Error writeValue(Bytes& buffer, const Value& value, const StandardCodecExtension* extension) {
  return std::visit(valueWriter{buffer, value, extension}, value.Get());
}

Error writeSize(Bytes& buffer, int64_t size) {
  if (size < 0) return Error("invalid size: negative");
  if (size > maxSize) return Error(fmt::format("invalid size: {} is larger than {}", size, maxSize));
  if (size < sizeMarker16) {
    buffer.push_back(static_cast<uint8_t>(size));
  } else if (size <= 0xFFFF) {
    buffer.push_back(sizeMarker16);
    appendNumber(buffer, static_cast<uint16_t>(size));
  } else {
    buffer.push_back(sizeMarker32);
    appendNumber(buffer, static_cast<uint32_t>(size));
  }
  return {};
}

Expected<Value> readValue(MessageReader& input, const StandardCodecExtension* extension) {
  return readValueAt(input, input.Unread(), extension);
}

Expected<Value> readValueAligned(MessageReader& input, size_t originalSize, const StandardCodecExtension* extension) {
  return readValueAt(input, originalSize, extension);
}

Expected<uint32_t> readSize(MessageReader& input) {
  uint32_t size;
  if (const char* failure = takeSize(input, size)) return Fail(failure);
  return size;
}

Expected<Value> StandardMessageCodec::DecodeMessage(std::span<const uint8_t> data) const {
  MessageReader input(data);
  Expected<Value> message = readValue(input, extension_.get());
  if (!message) return Fail(message.error().Wrap("failed to decode data to message"));
  return message;
}

Expected<Bytes> StandardMessageCodec::EncodeMessage(const Value& message) const {
  Bytes buffer = newMessageBuffer();
  if (Error err = writeValue(buffer, message, extension_.get())) return Fail(err.Wrap("failed to encode message"));
  return buffer;
}

std::shared_ptr<const StandardMessageCodec> StandardMessageCodec::Shared() {
  static const auto shared = std::make_shared<const StandardMessageCodec>();
  return shared;
}

}  // namespace tarnwick::plugin

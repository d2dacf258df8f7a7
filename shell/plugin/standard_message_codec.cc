#include "shell/plugin/standard_message_codec.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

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

Error eofError() {
  return Error("EOF");
}
Error unexpectedEOFError() {
  return Error("unexpected EOF");
}

// The readers below build each value in place, in the slot of its list or map,
// so that decoding moves no value after it has been read.
template <class T>
Error readNumber(MessageReader& input, Value& out) {
  if (input.Unread() == 0) return eofError();
  const auto bytes = input.Take(sizeof(T));
  if (!bytes) {
    input.Skip(sizeof(T));
    return unexpectedEOFError();
  }
  T number;
  std::memcpy(&number, bytes->data(), sizeof number);
  out.Get().emplace<T>(number);
  return {};
}

// Skips the padding before a value aligned to alignment within a message of originalSize bytes.
void readAlignment(MessageReader& input, size_t originalSize, size_t alignment) {
  const size_t position = originalSize - input.Unread();
  if (const size_t misalignment = position % alignment; misalignment != 0) input.Skip(alignment - misalignment);
}

Expected<std::span<const uint8_t>> readByteList(MessageReader& input) {
  const Expected<uint32_t> size = readSize(input);
  if (!size) return Fail(size.error().Wrap("reading size"));
  const auto bytes = input.Take(*size);
  if (!bytes) {
    input.Skip(*size);
    return Fail("message corrupted: not enough bytes in buffer");
  }
  return *bytes;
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
Error readTypedList(MessageReader& input, size_t originalSize, size_t alignment, Value& out) {
  const Expected<uint32_t> count = readSize(input);
  if (!count) return count.error();
  readAlignment(input, originalSize, alignment);
  const size_t byteCount = size_t{*count} * sizeof(T);
  if (byteCount > 0 && input.Unread() == 0) return eofError();
  // The declared count is checked against the bytes that are there before any memory is reserved.
  const auto bytes = input.Take(byteCount);
  if (!bytes) {
    input.Skip(byteCount);
    return unexpectedEOFError();
  }
  out.Get().emplace<std::vector<T>>(typedListFrom<T>(*bytes));
  return {};
}

// What every reader of one message shares.
struct readContext {
  // Padding counts from the first byte of the message, originalSize bytes long.
  size_t originalSize;
  const StandardCodecExtension* extension;
};

Error readValueInto(MessageReader& input, const readContext& context, int depth, Value& out);

Error checkNesting(int depth) {
  if (depth >= maxNestingDepth) {
    return Error(fmt::format("message corrupted: lists and maps nested deeper than {} levels", maxNestingDepth));
  }
  return {};
}

Error readList(MessageReader& input, const readContext& context, int depth, Value& out) {
  const Expected<uint32_t> count = readSize(input);
  if (!count) return count.error();
  if (Error err = checkNesting(depth)) return err;
  // Every element takes at least its type byte.
  if (*count > input.Unread()) {
    return Error(fmt::format("message corrupted: a list of {} elements cannot fit in the {} bytes left", *count,
                             input.Unread()));
  }
  ValueList& list = out.Get().emplace<ValueList>(*count);
  for (Value& element : list) {
    if (Error err = readValueInto(input, context, depth + 1, element)) return err;
  }
  return {};
}

Error readMap(MessageReader& input, const readContext& context, int depth, Value& out) {
  const Expected<uint32_t> count = readSize(input);
  if (!count) return count.error();
  if (Error err = checkNesting(depth)) return err;
  // Every entry takes at least the type bytes of its key and its value.
  if (size_t{*count} * 2 > input.Unread()) {
    return Error(
        fmt::format("message corrupted: a map of {} entries cannot fit in the {} bytes left", *count, input.Unread()));
  }
  std::vector<ValueMap::value_type> entries(*count);
  for (auto& [key, value] : entries) {
    if (Error err = readValueInto(input, context, depth + 1, key)) return err;
    if (Error err = readValueInto(input, context, depth + 1, value)) return err;
  }
  out.Get().emplace<ValueMap>(ValueMap::FromEntries(std::move(entries)));
  return {};
}

// A value of an own type: the extension reads it from the value after its code,
// which counts as nested one level deeper, like a list's element.
Error readCustom(MessageReader& input, const readContext& context, int depth, uint8_t typeCode, Value& out) {
  if (Error err = checkNesting(depth)) return err;
  Value fields;
  if (Error err = readValueInto(input, context, depth + 1, fields)) return err.Wrap("reading custom value fields");
  Expected<Value> decoded = context.extension->Decode(typeCode, std::move(fields));
  if (!decoded) return decoded.error().Wrap(fmt::format("decoding custom type {}", typeCode));
  out = std::move(*decoded);
  return {};
}

Error readValueInto(MessageReader& input, const readContext& context, int depth, Value& out) {
  const size_t originalSize = context.originalSize;
  const auto typeByte = input.Take(1);
  if (!typeByte) return eofError().Wrap("reading value type");
  switch (const uint8_t typeCode = (*typeByte)[0]) {
    case typeNull:
      out.Get().emplace<std::monostate>();
      return {};
    case typeTrue:
      out.Get().emplace<bool>(true);
      return {};
    case typeFalse:
      out.Get().emplace<bool>(false);
      return {};
    case typeInt32:
      return readNumber<int32_t>(input, out);
    case typeInt64:
      return readNumber<int64_t>(input, out);
    case typeBigInt: {
      const auto text = readByteList(input);
      if (!text) return text.error().Wrap("reading byte slice for bigint");
      std::optional<BigInt> number =
          BigInt::FromHex(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
      if (!number) return Error("invalid binary encoding for bigint");
      out.Get().emplace<BigInt>(std::move(*number));
      return {};
    }
    case typeFloat64:
      readAlignment(input, originalSize, 8);
      return readNumber<double>(input, out);
    case typeString: {
      const auto text = readByteList(input);
      if (!text) return text.error().Wrap("reading byte slice for string");
      out.Get().emplace<std::string>(text->begin(), text->end());
      return {};
    }
    case typeBytes: {
      const auto bytes = readByteList(input);
      if (!bytes) return bytes.error();
      out.Get().emplace<Bytes>(bytes->begin(), bytes->end());
      return {};
    }
    case typeInt32List:
      return readTypedList<int32_t>(input, originalSize, 4, out);
    case typeInt64List:
      return readTypedList<int64_t>(input, originalSize, 8, out);
    case typeFloat64List:
      return readTypedList<double>(input, originalSize, 8, out);
    case typeFloat32List:
      return readTypedList<float>(input, originalSize, 4, out);
    case typeList:
      return readList(input, context, depth, out);
    case typeMap:
      return readMap(input, context, depth, out);
    default:
      if (typeCode >= firstCustomTypeCode && context.extension != nullptr) {
        return readCustom(input, context, depth, typeCode, out);
      }
      return Error("invalid message value type");
  }
}

Expected<Value> readValueAt(MessageReader& input, const readContext& context) {
  Value value;
  if (Error err = readValueInto(input, context, 0, value)) return Fail(std::move(err));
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
  return readValueAt(input, readContext{input.Unread(), extension});
}

Expected<Value> readValueAligned(MessageReader& input, size_t originalSize, const StandardCodecExtension* extension) {
  return readValueAt(input, readContext{originalSize, extension});
}

Expected<uint32_t> readSize(MessageReader& input) {
  const auto first = input.Take(1);
  if (!first) return Fail(eofError());
  const uint8_t marker = (*first)[0];
  if (marker < sizeMarker16) return marker;
  const size_t width = marker == sizeMarker16 ? 2 : 4;
  const auto bytes = input.Take(width);
  if (!bytes) {
    input.Skip(width);
    return Fail("message corrupted: size cut off by the end of the message");
  }
  if (width == 2) {
    uint16_t size;
    std::memcpy(&size, bytes->data(), sizeof size);
    return size;
  }
  uint32_t size;
  std::memcpy(&size, bytes->data(), sizeof size);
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

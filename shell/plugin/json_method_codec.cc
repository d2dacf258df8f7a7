/*
 * Turns method calls and their envelopes into JSON text and back. Going out, appendJSON visits a
 * Value with jsonWriter, which calls appendJSON again for nested lists and maps; the text grows in
 * one string and the first Error ends the work. Coming in, the whole text is checked, then walked
 * once, and arguments, results and details are cut out as raw text for the receiver to parse. The
 * parsers are kept per thread, so decoding on several threads shares nothing.
 */
#include "shell/plugin/json_method_codec.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/internal/json_surrogates.h"
#include "shell/plugin/json.h"

namespace tarnwick::plugin {

namespace {

// Declared ahead because jsonWriter calls it for list elements and map values, while its own body
// needs jsonWriter complete.
Error appendJSON(std::string& out, const Value& value);

// nlohmann throws on strings that are not valid UTF-8; that is bad input, not a fault.
Error appendDump(std::string& out, const Json& json) {
  try {
    out += json.dump();
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
  return {};
}

// JSON has no form for NaN or the infinities, and the library's dump would quietly write null for
// them, so they are refused first.
Error appendFloat(std::string& out, double number) {
  if (!std::isfinite(number)) return Error(fmt::format("the number {} cannot be written as JSON", number));
  return appendDump(out, Json(number));
}

// Writes the elements with commas between them: 1 and 2 give [1,2], an empty list gives []. A
// failing element leaves out half written, so a caller that gets an error must throw the text
// away, as the public functions here do.
template <class List, class AppendElement>
Error appendArray(std::string& out, const List& list, AppendElement appendElement) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    if (Error err = appendElement(out, list[i])) return err;
  }
  out += ']';
  return {};
}

// Cannot fail; it returns an Error only so that appendArray can take it like the other element
// writers.
Error appendInteger(std::string& out, int64_t number) {
  fmt::format_to(std::back_inserter(out), "{}", number);
  return {};
}

// The visitor for std::visit, which needs an overload for each kind a Value can hold. Each one
// appends to out and leaves the text before it alone.
struct jsonWriter {
  std::string& out;

  Error operator()(const std::monostate&) const {
    out += "null";
    return {};
  }
  Error operator()(const bool& v) const {
    out += v ? "true" : "false";
    return {};
  }
  Error operator()(const int32_t& v) const { return appendInteger(out, v); }
  Error operator()(const int64_t& v) const { return appendInteger(out, v); }
  Error operator()(const BigInt& v) const {
    // Readers turn integers beyond 64 bits into floats, which would change the number.
    const std::optional<int64_t> number = v.ToInt64();
    // The largest number that passes is 9223372036854775807; one more is refused.
    if (!number) return Error(fmt::format("the big integer {} cannot be written as an exact JSON number", v.Decimal()));
    return appendInteger(out, *number);
  }
  Error operator()(const double& v) const { return appendFloat(out, v); }
  Error operator()(const std::string& v) const { return appendDump(out, Json(v)); }
  Error operator()(const Bytes& v) const {
    return appendArray(out, v, [](std::string& o, uint8_t byte) { return appendInteger(o, byte); });
  }
  Error operator()(const Int32List& v) const { return appendArray(out, v, appendInteger); }
  Error operator()(const Int64List& v) const { return appendArray(out, v, appendInteger); }
  Error operator()(const Float32List& v) const { return appendArray(out, v, appendFloat); }
  Error operator()(const Float64List& v) const { return appendArray(out, v, appendFloat); }
  Error operator()(const ValueList& v) const { return appendArray(out, v, appendJSON); }
  Error operator()(const ValueMap& v) const {
    out += '{';
    bool first = true;
    for (const auto& [key, element] : v) {
      if (!key.Is<std::string>()) {
        return Error(fmt::format("JSON object keys must be strings, not {}", key.TypeName()));
      }
      if (!first) out += ',';
      first = false;
      // Keys go through appendDump like string values, so quotes and control characters in them
      // are escaped.
      if (Error err = appendDump(out, Json(key.As<std::string>()))) return err;
      out += ':';
      if (Error err = appendJSON(out, element)) return err;
    }
    out += '}';
    return {};
  }
  // The text is copied in without a check, so whoever fills a RawJson must see to it that it is
  // one whole JSON value.
  Error operator()(const RawJson& v) const {
    // A call without "args" leaves empty text, which is no JSON value at all.
    out += v.text.empty() ? std::string_view("null") : std::string_view(v.text);
    return {};
  }
  Error operator()(const JsonTree& v) const { return appendDump(out, v.Get()); }
  Error operator()(const CustomValue&) const {
    return Error("a custom value cannot be written as JSON; only the standard codec's extensions know it");
  }
};

Error appendJSON(std::string& out, const Value& value) {
  return std::visit(jsonWriter{out}, value.Get());
}

Bytes toBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string errorText(simdjson::error_code code) {
  return simdjson::error_message(code);
}

// The on-demand parser checks only what it reads, so the whole text is checked
// first; then the on-demand parser gives the members' exact text. Parsers keep
// their buffers between messages and are not thread-safe: one of each per thread.
simdjson::simdjson_result<simdjson::ondemand::document> parseChecked(const simdjson::padded_string& json) {
  thread_local simdjson::dom::parser checker;
  thread_local simdjson::ondemand::parser parser;
  if (auto err = checker.parse(json).error()) return err;
  // The document points into json and into this thread's parser. json must therefore outlive it,
  // and the caller must finish with it before the same thread parses again.
  return parser.iterate(json);
}

// The text as the parsers read it: lone surrogate escapes mended, same length.
class parsedText {
 public:
  // Each member is built from the ones before it, so their declared order matters. original_ is
  // only a view, so the caller's data must outlive this object; padded_ is a copy with the spare
  // bytes after the end that simdjson needs.
  explicit parsedText(std::span<const uint8_t> data)
      : original_(reinterpret_cast<const char*>(data.data()), data.size()),
        mended_(MendLoneSurrogates(original_)),
        padded_(mended_ ? std::string_view(*mended_) : original_) {}

  const simdjson::padded_string& Padded() const { return padded_; }

  // A member's text as it came, for a view into the parsed text: raw text is
  // handed on exactly as the other side wrote it.
  std::string Original(std::string_view parsed) const {
    // The offset in the padded copy is also the offset in the original, since mending keeps the
    // length. In {"args":[1]} the arguments start at 8 and are 3 long, so substr(8, 3) gives [1].
    // The view must point into padded_, not into a parser's buffer of unescaped strings.
    return std::string(original_.substr(static_cast<size_t>(parsed.data() - padded_.data()), parsed.size()));
  }

 private:
  std::string_view original_;
  std::optional<std::string> mended_;
  simdjson::padded_string padded_;
};

}  // namespace

Expected<std::string> RenderJSON(const Value& value) {
  std::string out;
  if (Error err = appendJSON(out, value)) return Fail(err);
  return out;
}

Expected<MethodCall> JSONMethodCodec::DecodeMethodCall(std::span<const uint8_t> data) const {
  const auto failed = [](std::string cause) {
    return Fail(Error(std::move(cause)).Wrap("failed to decode json method call"));
  };
  const parsedText json(data);
  simdjson::ondemand::document document;
  if (auto err = parseChecked(json.Padded()).get(document)) return failed(errorText(err));
  simdjson::ondemand::object object;
  if (auto err = document.get_object().get(object)) return failed(errorText(err));

  // Empty raw text marks a call without "args"; an explicit null arrives as the text null instead.
  // Unknown keys are skipped, and of a repeated key the last one counts.
  MethodCall call{{}, RawJson{}};
  for (auto field : object) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return failed(errorText(err));
    simdjson::ondemand::value member;
    if (auto err = field.value().get(member)) return failed(errorText(err));
    if (key == "method") {
      simdjson::ondemand::json_type type;
      if (auto err = member.type().get(type)) return failed(errorText(err));
      // A null method gives an empty name, as a missing one does; get_string would fail on it.
      if (type == simdjson::ondemand::json_type::null) {
        call.Method.clear();
        continue;
      }
      std::string_view method;
      if (member.get_string().get(method)) return failed("\"method\" is not a string");
      // Copied here, because the view lies in the parser's buffer, which the next message
      // overwrites.
      call.Method = method;
    } else if (key == "args") {
      std::string_view text;
      if (auto err = simdjson::to_json_string(member).get(text)) return failed(errorText(err));
      call.Arguments = RawJson{json.Original(text)};
    }
  }
  return call;
}

// The number of elements tells the two forms apart: [5] is a success with the raw text 5 as its
// result, while ["E1","broken",null] is a failure.
Expected<Envelope> JSONMethodCodec::DecodeEnvelope(std::span<const uint8_t> data) const {
  const auto failed = [](std::string cause) { return Fail(Error(std::move(cause)).Wrap("failed to decode envelope")); };
  const parsedText json(data);
  simdjson::ondemand::document document;
  if (auto err = parseChecked(json.Padded()).get(document)) return failed(errorText(err));
  simdjson::ondemand::array array;
  if (auto err = document.get_array().get(array)) return failed(errorText(err));
  std::vector<std::string> elements;
  for (auto element : array) {
    simdjson::ondemand::value member;
    if (auto err = element.get(member)) return failed(errorText(err));
    std::string_view text;
    if (auto err = simdjson::to_json_string(member).get(text)) return failed(errorText(err));
    elements.push_back(json.Original(text));
  }

  if (elements.size() == 1) {
    return Envelope{.Failure = {}, .Result = Value(RawJson{std::move(elements[0])}), .Details = {}};
  }
  // Newer Dart sides add a fourth element, the stack trace, which an Envelope does not carry.
  if (elements.size() != 3 && elements.size() != 4) {
    return failed(fmt::format("an envelope holds one or three elements, not {}", elements.size()));
  }
  // With exceptions turned off, text that fails to parse gives a discarded value, which is not a
  // string and so ends in the error below.
  const Json code = Json::parse(elements[0], nullptr, false);
  if (!code.is_string()) return failed("error code is not a string");
  const Json message = Json::parse(elements[1], nullptr, false);
  if (!message.is_string() && !message.is_null()) return failed("error message is not a string");
  // Details that are JSON null are no details, as with the standard codec.
  Value details = elements[2] == "null" ? Value() : Value(RawJson{std::move(elements[2])});
  // Error takes the text first and the code second, the reverse of their order in the envelope. A
  // null message becomes empty text.
  return Envelope{
      .Failure = Error(message.is_null() ? std::string() : message.get<std::string>(), code.get<std::string>()),
      .Result = {},
      .Details = std::move(details)};
}

// Writes three elements whatever is empty: code E1 with no message and null details gives
// ["E1","",null].
Expected<Bytes> JSONMethodCodec::EncodeErrorEnvelope(const std::string& code, const std::string& message,
                                                     const Value& details) const {
  std::string out = "[";
  if (Error err = appendDump(out, Json(code))) return Fail(err);
  out += ',';
  if (Error err = appendDump(out, Json(message))) return Fail(err);
  out += ',';
  if (Error err = appendJSON(out, details)) return Fail(err);
  out += ']';
  return toBytes(out);
}

// "args" is written even when there are none: a call of ping with null arguments gives
// {"method":"ping","args":null}.
Expected<Bytes> JSONMethodCodec::EncodeMethodCall(const MethodCall& methodCall) const {
  std::string out = R"({"method":)";
  if (Error err = appendDump(out, Json(methodCall.Method))) return Fail(err);
  out += R"(,"args":)";
  if (Error err = appendJSON(out, methodCall.Arguments)) return Fail(err);
  out += '}';
  return toBytes(out);
}

// A null result gives [null], which still has the single element that DecodeEnvelope takes for
// success.
Expected<Bytes> JSONMethodCodec::EncodeSuccessEnvelope(const Value& result) const {
  std::string out = "[";
  if (Error err = appendJSON(out, result)) return Fail(err);
  out += ']';
  return toBytes(out);
}

std::shared_ptr<const JSONMethodCodec> JSONMethodCodec::Shared() {
  // A local static is built once, even when several threads make the first call together.
  static const auto shared = std::make_shared<const JSONMethodCodec>();
  return shared;
}

}  // namespace tarnwick::plugin

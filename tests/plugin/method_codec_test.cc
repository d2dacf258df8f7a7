/*
 * Pins down the bytes and texts that the standard and the JSON method codec write, and what they
 * accept or refuse when reading. Binary messages are compared byte for byte, including padding
 * measured from the start of the message, while the JSON cases check that argument text is handed
 * on unchanged. Tests mostly walk a table of inputs and expected results and put the row into a
 * trace, so that a failure points to it. The last two cover RenderJSON, which turns a value into
 * JSON text or reports why it cannot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/builtin/json_arguments.h"
#include "shell/internal/json_surrogates.h"
#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/standard_method_codec.h"
#include "tests/plugin/point_extension.h"

namespace tarnwick::plugin {
namespace {

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The eight bytes of the double 1.0, least significant first, from which expected messages are
// built.
const Bytes floatOne = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};

// prefix has to bring the type byte and the padding with it, because nothing is put between it and
// the number. The prefixes used here are 8 or 16 bytes long, so the number starts at a multiple of
// 8.
Bytes withFloatOne(Bytes prefix) {
  prefix.insert(prefix.end(), floatOne.begin(), floatOne.end());
  return prefix;
}

TEST(StandardMethodCodec, WritesTheWireLayouts) {
  const StandardMethodCodec codec;
  struct layoutCase {
    const char* name;
    Expected<Bytes> encoded;
    Bytes bytes;
  };
  // In the "success 1.0" row the float's type byte is at index 1, so six zeros lead up to index 8.
  // In the "call ab(1.0)" row the name pushes it to index 4, which leaves three.
  const std::vector<layoutCase> cases = {
      {"call foo(null)", codec.EncodeMethodCall({"foo", Value()}), {0x07, 0x03, 'f', 'o', 'o', 0x00}},
      {"success null", codec.EncodeSuccessEnvelope(Value()), {0x00, 0x00}},
      {"success ok", codec.EncodeSuccessEnvelope(Value("ok")), {0x00, 0x07, 0x02, 'o', 'k'}},
      {"error without details",
       codec.EncodeErrorEnvelope("error", "boom", Value()),
       {0x01, 0x07, 0x05, 'e', 'r', 'r', 'o', 'r', 0x07, 0x04, 'b', 'o', 'o', 'm', 0x00}},
      // The envelope byte counts towards the float's padding.
      {"success 1.0", codec.EncodeSuccessEnvelope(Value(1.0)), withFloatOne({0x00, 0x06, 0, 0, 0, 0, 0, 0})},
      {"call ab(1.0)", codec.EncodeMethodCall({"ab", Value(1.0)}), withFloatOne({0x07, 0x02, 'a', 'b', 0x06, 0, 0, 0})},
  };
  for (const layoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the test before the next line dereferences an Expected that holds an error.
    ASSERT_TRUE(c.encoded.has_value()) << c.encoded.error().Text();
    EXPECT_EQ(*c.encoded, c.bytes);
  }
}

TEST(StandardMethodCodec, DecodesCallsWithArgumentsAlignedToTheMessage) {
  const StandardMethodCodec codec;
  // The names differ in length, so the arguments start at different offsets. Values with padding,
  // such as the double and the float list, must therefore be aligned from the start of the message
  // and not from the start of the arguments. An empty name is a valid one here.
  const std::vector<MethodCall> calls = {
      {"foo", Value()},
      {"ab", Value(1.0)},
      {"activateSystemCursor", Value(ValueMap{{Value("device"), Value(int32_t{0})}, {Value("kind"), Value("basic")}})},
      {"", Value(ValueList{Value(Float64List{0.25}), Value(Int32List{7})})},
  };
  for (const MethodCall& call : calls) {
    SCOPED_TRACE(call.Method);
    Expected<Bytes> bytes = codec.EncodeMethodCall(call);
    ASSERT_TRUE(bytes.has_value());
    // Bytes after the arguments are ignored.
    bytes->push_back(0xEE);
    Expected<MethodCall> decoded = codec.DecodeMethodCall(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(decoded->Method, call.Method);
    EXPECT_EQ(decoded->Arguments, call.Arguments);
  }
}

// The extension reaches every value of a call and of its envelopes.
TEST(StandardMethodCodec, CarriesOwnTypesThroughAnExtension) {
  using fixtures::pointValue;
  const StandardMethodCodec codec(std::make_shared<fixtures::pointExtension>());
  // The points sit inside a list, so the extension has to be asked for nested values as well as
  // for the outermost one.
  const MethodCall call{"draw", Value(ValueList{pointValue(1, 2), pointValue(-3, 4)})};
  Expected<Bytes> bytes = codec.EncodeMethodCall(call);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
  Expected<MethodCall> decoded = codec.DecodeMethodCall(*bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ(decoded->Arguments, call.Arguments);

  Expected<Bytes> success = codec.EncodeSuccessEnvelope(pointValue(5, 6));
  ASSERT_TRUE(success.has_value()) << success.error().Text();
  // After the success byte come the extension's type byte and a list of two numbers, in which 5
  // and 6 each take four bytes, low byte first.
  EXPECT_EQ(*success, (Bytes{0x00, 0x80, 0x0C, 0x02, 0x03, 5, 0, 0, 0, 0x03, 6, 0, 0, 0}));
  Expected<Envelope> result = codec.DecodeEnvelope(*success);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(result->Result, pointValue(5, 6));
  Expected<Bytes> error = codec.EncodeErrorEnvelope("bad", "no", pointValue(0, 0));
  ASSERT_TRUE(error.has_value()) << error.error().Text();
  Expected<Envelope> details = codec.DecodeEnvelope(*error);
  ASSERT_TRUE(details.has_value()) << details.error().Text();
  EXPECT_EQ(details->Details, pointValue(0, 0));

  // Without the extension the same bytes are refused.
  EXPECT_FALSE(StandardMethodCodec().DecodeEnvelope(*success).has_value());
}

TEST(StandardMethodCodec, ReportsCallErrorsWithTheirContext) {
  const StandardMethodCodec codec;
  // The name is read before the arguments, so a bad name is reported whatever follows it. In the
  // fourth row the length byte announces 9 bytes while only one is left, which must end in an
  // error and not in a read past the end.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0x03, 5, 0, 0, 0, 0x00}, "decoded method name is not a string"},
      {{0x07, 0x03, 'f', 'o', 'o'}, "failed decoding method arguments: reading value type: EOF"},
      {{}, "failed to decode method name: reading value type: EOF"},
      {{0x07, 0x09, 'f'},
       "failed to decode method name: reading byte slice for string: message corrupted: not enough bytes in buffer"},
      {{0x07, 0x01, 'f', 0x0F}, "failed decoding method arguments: invalid message value type"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    Expected<MethodCall> call = codec.DecodeMethodCall(bytes);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error().Text(), text);
  }

  // The three encoders refuse a RawJson value for the same cause. The method call puts its own
  // words in front, while the two envelopes return the cause as it is.
  const std::string refused =
      "invalid type provided to message codec: type rawjson is not supported by StandardMessageCodec";
  Expected<Bytes> call = codec.EncodeMethodCall({"m", Value(RawJson{"1"})});
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error().Text(), "failed writing methodcall arguments: " + refused);
  Expected<Bytes> success = codec.EncodeSuccessEnvelope(Value(RawJson{"1"}));
  ASSERT_FALSE(success.has_value());
  EXPECT_EQ(success.error().Text(), refused);
  Expected<Bytes> error = codec.EncodeErrorEnvelope("c", "m", Value(RawJson{"1"}));
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().Text(), refused);
}

TEST(StandardMethodCodec, DecodesEnvelopes) {
  const StandardMethodCodec codec;
  // Failure has to stay empty after a success, since that is how a caller tells the two kinds of
  // envelope apart, even when the result is null.
  for (const Value& result : {Value(), Value(1.0), Value(ValueList{Value("x"), Value(Float64List{2.0})})}) {
    Expected<Bytes> bytes = codec.EncodeSuccessEnvelope(result);
    ASSERT_TRUE(bytes.has_value());
    Expected<Envelope> decoded = codec.DecodeEnvelope(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_FALSE(decoded->Failure);
    EXPECT_EQ(decoded->Result, result);
  }

  // Error envelopes as the Dart side writes them, details after the message,
  // aligned to the start of the envelope.
  struct errorCase {
    const char* name;
    Bytes bytes;
    Error failure;
    Value details;
  };
  // In the float row the type byte is at index 8, so seven zeros bring the number to index 16. A
  // null message is read as an empty one, so Failure has a code but no text there.
  const std::vector<errorCase> errors = {
      {"no details", {0x01, 0x07, 0x01, 'c', 0x07, 0x01, 'm', 0x00}, Error("m", "c"), Value()},
      {"string details", {0x01, 0x07, 0x01, 'c', 0x07, 0x01, 'm', 0x07, 0x02, 'd', 'd'}, Error("m", "c"), Value("dd")},
      {"aligned float details",
       withFloatOne({0x01, 0x07, 0x02, 'c', 'c', 0x07, 0x01, 'm', 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
       Error("m", "cc"), Value(1.0)},
      {"map details",
       {0x01, 0x07, 0x01, 'c', 0x07, 0x00, 0x0D, 0x01, 0x07, 0x01, 'k', 0x03, 7, 0, 0, 0},
       Error("", "c"),
       Value(ValueMap{{Value("k"), Value(int32_t{7})}})},
      // The Dart side writes a null message when the error has none.
      {"null message", {0x01, 0x07, 0x01, 'c', 0x00, 0x00}, Error("", "c"), Value()},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.name);
    Expected<Envelope> decoded = codec.DecodeEnvelope(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(decoded->Failure, c.failure);
    EXPECT_EQ(decoded->Details, c.details);
    EXPECT_TRUE(decoded->Result.IsNull());
  }
  // Goes the whole way round through the codec's own encoder, whereas the rows above start from
  // bytes written by hand.
  Expected<Bytes> encoded = codec.EncodeErrorEnvelope("bad_args", "no such cursor", Value(int32_t{3}));
  ASSERT_TRUE(encoded.has_value());
  Expected<Envelope> decoded = codec.DecodeEnvelope(*encoded);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ(decoded->Failure, Error("no such cursor", "bad_args"));
  EXPECT_EQ(decoded->Details, Value(int32_t{3}));

  // The rows break the envelope type, the result, the code, the message or the details, and the
  // error text names the stage. Null is accepted as a message above, but another value that is not
  // a string is refused.
  const std::vector<std::pair<Bytes, std::string>> malformed = {
      {{}, "reading envelope type: EOF"},
      {{0x02, 0x00}, "invalid envelope type 2"},
      {{0x00}, "reading result: reading value type: EOF"},
      {{0x01, 0x03, 1, 0, 0, 0, 0x00, 0x00}, "error code is not a string"},
      {{0x01, 0x07, 0x01, 'c', 0x01, 0x00}, "error message is not a string"},
      {{0x01, 0x07, 0x01, 'c', 0x07, 0x01, 'm'}, "reading error details: reading value type: EOF"},
      {{0x01, 0x07, 0x01, 'c', 0x07, 0x01, 'm', 0x07, 0x05, 'd'},
       "reading error details: reading byte slice for string: message corrupted: not enough bytes in buffer"},
      {{0x01, 0x07, 0x05, 'c'},
       "reading error code: reading byte slice for string: message corrupted: not enough bytes in buffer"},
  };
  for (const auto& [bytes, cause] : malformed) {
    SCOPED_TRACE(cause);
    Expected<Envelope> envelope = codec.DecodeEnvelope(bytes);
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(envelope.error().Text(), "failed to decode envelope: " + cause);
    // The code stays empty, so a malformed envelope cannot be mistaken for an error that the other
    // side sent under a code.
    EXPECT_EQ(envelope.error().Code(), "");
  }
}

TEST(JSONMethodCodec, WritesCompactShapes) {
  const JSONMethodCodec codec;
  // RawJson is copied in as it stands, so 2.50 keeps its last zero and the blanks survive. An
  // empty RawJson is written as null, because an empty member would make the object invalid. A
  // Json object keeps the order of its members, here "text" before "a".
  const std::vector<std::pair<Expected<Bytes>, std::string>> cases = {
      {codec.EncodeMethodCall({"pushRoute", Value("/")}), R"({"method":"pushRoute","args":"/"})"},
      {codec.EncodeMethodCall({"pushRoute", Value()}), R"({"method":"pushRoute","args":null})"},
      {codec.EncodeMethodCall({"x", Value(RawJson{R"({"a": [1, 2.50]})"})}),
       R"({"method":"x","args":{"a": [1, 2.50]}})"},
      {codec.EncodeMethodCall({"x", Value(RawJson{})}), R"({"method":"x","args":null})"},
      {codec.EncodeSuccessEnvelope(Value()), "[null]"},
      {codec.EncodeSuccessEnvelope(Value(Json{{"text", "hi"}, {"a", 1}})), R"([{"text":"hi","a":1}])"},
      {codec.EncodeErrorEnvelope("error", "boom", Value()), R"(["error","boom",null])"},
      {codec.EncodeErrorEnvelope("e", "line\n\"quoted\"", Value(ValueList{Value(int32_t{1})})),
       R"(["e","line\n\"quoted\"",[1]])"},
  };
  for (const auto& [encoded, text] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    EXPECT_EQ(textOf(*encoded), text);
  }

  // JSON text has to be UTF-8. The byte 0xff cannot occur in it, and 0xc3 begins a two-byte
  // character that is not finished, so both encoders return an error.
  Expected<Bytes> badName = codec.EncodeMethodCall({"\xff", Value()});
  ASSERT_FALSE(badName.has_value());
  EXPECT_NE(badName.error().Text().find("invalid UTF-8"), std::string::npos) << badName.error().Text();
  Expected<Bytes> badMessage = codec.EncodeErrorEnvelope("e", "\xc3", Value());
  EXPECT_FALSE(badMessage.has_value());
}

TEST(JSONMethodCodec, DecodesTheMethodAndTheExactArgumentText) {
  struct callCase {
    std::string json;
    std::string method;
    std::string args;
  };
  const std::vector<callCase> cases = {
      {R"({"method":"TextInput.show"})", "TextInput.show", ""},
      {R"({"method":"x","args":{"a":1}})", "x", R"({"a":1})"},
      {R"({"method":"x","args":null})", "x", "null"},
      {R"( { "args" : [ 1 , 2.50 ,"\u00e9"] , "method" : "late" } )", "late", R"([ 1 , 2.50 ,"\u00e9"])"},
      {R"({"method":"x","args":"a\"b"})", "x", R"("a\"b")"},
      {R"({"method":"x","args":-1.5e3 })", "x", "-1.5e3"},
      {R"({"method":"x","args":true,"extra":{"ignored":[]}})", "x", "true"},
      {R"({"method":"Clipboard.setData","args":{"text":"\ud83d\ude00"}})", "Clipboard.setData",
       R"({"text":"\ud83d\ude00"})"},
      {R"({"method":"\u0041b"})", "Ab", ""},
      {R"({"method":null,"args":1})", "", "1"},
      {R"({"args":1})", "", "1"},
      {R"({})", "", ""},
  };
  for (const callCase& c : cases) {
    SCOPED_TRACE(c.json);
    Expected<MethodCall> call = JSONMethodCodec().DecodeMethodCall(bytesOf(c.json));
    ASSERT_TRUE(call.has_value()) << call.error().Text();
    EXPECT_EQ(call->Method, c.method);
    EXPECT_EQ(call->Arguments, Value(RawJson{c.args}));
  }
}

TEST(JSONMethodCodec, ReadsLoneSurrogateEscapesAsReplacementCharacters) {
  // The framework writes a string cut inside an emoji with one half of its pair.
  const std::vector<std::pair<std::string, std::optional<std::string>>> mends = {
      {R"("\ud83d")", R"("\ufffd")"},
      {R"("a\uDE00b")", R"("a\ufffdb")"},
      {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
      {R"("\ud83d\u0041\ude00")", R"("\ufffd\u0041\ufffd")"},
      {R"(["x\\\ud83d","\ud83d"])", R"(["x\\\ufffd","\ufffd"])"},
      {R"("\ud83d\ude00")", std::nullopt},
      {R"("\\ud83d")", std::nullopt},
      {R"("\u00e9\n")", std::nullopt},
      {R"("\ud83)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [json, want] : mends) {
    SCOPED_TRACE(json);
    EXPECT_EQ(MendLoneSurrogates(json), want);
  }

  // The codec reads the method through the mend, and hands on the arguments exactly as they came.
  const std::string args = R"({"text":"a\ud83d","selectionBase":2})";
  Expected<MethodCall> call =
      JSONMethodCodec().DecodeMethodCall(bytesOf(R"({"method":"m\udc00","args":)" + args + R"(,"x":"\ud83d"})"));
  ASSERT_TRUE(call.has_value()) << call.error().Text();
  // The three bytes are U+FFFD in UTF-8, decoded from the escape the mend put in.
  EXPECT_EQ(call->Method, "m\xEF\xBF\xBD");
  EXPECT_EQ(call->Arguments, Value(RawJson{args}));
  // The arguments still hold the lone half at this point, so parsing them has to mend the text
  // again.
  Expected<Json> parsed = ParseJSONArguments(call->Arguments);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ((*parsed)["text"], "a\xEF\xBF\xBD");

  // A result is handed on like arguments: the lone half is kept and the blanks around the element
  // are dropped.
  Expected<Envelope> envelope = JSONMethodCodec().DecodeEnvelope(bytesOf(R"([ "\ud83d" ])"));
  ASSERT_TRUE(envelope.has_value()) << envelope.error().Text();
  EXPECT_EQ(envelope->Result, Value(RawJson{R"("\ud83d")"}));
}

TEST(JSONMethodCodec, RefusesTextThatIsNotAMethodCall) {
  // Input that begins with a valid call is refused as well, when a second object follows or the
  // closing brace is missing. A bare null fails too, although an object without members is
  // accepted.
  const std::vector<std::string> cases = {
      "",
      "not json",
      "[1,2]",
      "\"method\"",
      R"({"method":5})",
      R"({"method":["x"]})",
      R"({"method":"x")",
      R"({"method":"x"} {"method":"y"})",
      R"({"method":"x","args":)",
      "{\"method\":\"\xff\"}",
      "null",
      // Members the call does not read are checked too.
      R"({"method":"x","args":nul})",
      R"({"method":"x","args":[1,,2]})",
      R"({"method":"x","other":{]})",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    Expected<MethodCall> call = JSONMethodCodec().DecodeMethodCall(bytesOf(json));
    ASSERT_FALSE(call.has_value());
    // Just the codec's own prefix is compared, which leaves the wording after it free to change.
    EXPECT_TRUE(call.error().Text().starts_with("failed to decode json method call: ")) << call.error().Text();
  }
}

TEST(JSONMethodCodec, DecodesEnvelopes) {
  const JSONMethodCodec codec;
  // A single element makes a success. Its text is kept exactly, so 1.50 does not become 1.5, while
  // the blanks between it and the brackets are dropped.
  Expected<Envelope> success = codec.DecodeEnvelope(bytesOf(R"([ {"a": 1.50} ])"));
  ASSERT_TRUE(success.has_value()) << success.error().Text();
  EXPECT_FALSE(success->Failure);
  EXPECT_EQ(success->Result, Value(RawJson{R"({"a": 1.50})"}));

  struct errorCase {
    std::string json;
    Error failure;
    Value details;
  };
  // Three elements make an error: code, message and details, and a fourth is ignored. Null details
  // become a null value and not the raw text null, so a caller can test them with IsNull; other
  // details keep their text and spacing.
  const std::vector<errorCase> errors = {
      {R"(["error","boom",null])", Error("boom", "error"), Value()},
      {R"([ "c" , null , null ])", Error("", "c"), Value()},
      {R"(["c",null,{"x": [1, 2]}])", Error("", "c"), Value(RawJson{R"({"x": [1, 2]})"})},
      {R"(["c","m",  "why" ])", Error("m", "c"), Value(RawJson{R"("why")"})},
      {R"(["c","m \"q\"",1,"stack trace"])", Error("m \"q\"", "c"), Value(RawJson{"1"})},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.json);
    Expected<Envelope> envelope = codec.DecodeEnvelope(bytesOf(c.json));
    ASSERT_TRUE(envelope.has_value()) << envelope.error().Text();
    EXPECT_EQ(envelope->Failure, c.failure);
    EXPECT_EQ(envelope->Details, c.details);
  }

  // Zero or two elements fit neither shape. The code has to be a string and the message a string
  // or null. Text after the closing bracket, or a broken element inside it, fails the whole
  // envelope even when the code and message are readable.
  for (std::string json : {"", "[]", "[1,2]", "{}", R"([1,"m",null])", R"(["c",2,null])", "[null] x", "[nul]",
                           R"(["c","m",{"x":]])", R"(["c","m",nul])"}) {
    SCOPED_TRACE(json);
    Expected<Envelope> envelope = codec.DecodeEnvelope(bytesOf(json));
    ASSERT_FALSE(envelope.has_value());
    EXPECT_TRUE(envelope.error().Text().starts_with("failed to decode envelope: ")) << envelope.error().Text();
    EXPECT_EQ(envelope.error().Code(), "");
  }
}

TEST(RenderJSON, WritesEveryKindJSONCanCarry) {
  // Whole doubles keep a ".0", which sets them apart from integers. The keys of a ValueMap come
  // out sorted, "a" before "b" though given the other way round, while a Json object keeps its own
  // order and RawJson its own text. Byte lists are written as arrays of numbers.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(int32_t{-3}), "-3"},
      {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value(BigInt(std::numeric_limits<int64_t>::max())), "9223372036854775807"},
      {Value(BigInt(-5)), "-5"},
      {Value(1.0), "1.0"},
      {Value(0.1), "0.1"},
      {Value("é\t\"\\"), R"("é\t\"\\")"},
      {Value(Bytes{0, 255}), "[0,255]"},
      {Value(Int32List{}), "[]"},
      {Value(Int64List{1, -2}), "[1,-2]"},
      {Value(Float64List{0.5, -2.0}), "[0.5,-2.0]"},
      {Value(Float32List{0.5f, -2.0f}), "[0.5,-2.0]"},
      {Value(ValueList{Value(), Value(ValueList{Value(false)})}), "[null,[false]]"},
      {Value(ValueMap{{Value("b"), Value(int32_t{2})}, {Value("a"), Value(ValueMap{})}}), R"({"a":{},"b":2})"},
      {Value(ValueMap{{Value("raw"), Value(RawJson{"[1, 2.50]"})}}), R"({"raw":[1, 2.50]})"},
      {Value(Json{{"z", nullptr}, {"a", {1, "x"}}}), R"({"z":null,"a":[1,"x"]})"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    Expected<std::string> rendered = RenderJSON(value);
    ASSERT_TRUE(rendered.has_value()) << rendered.error().Text();
    EXPECT_EQ(*rendered, text);
  }
}

TEST(RenderJSON, RefusesWhatJSONCannotCarry) {
  // Hex 8000000000000000 is 2^63, one more than the int64 maximum that is still written exactly in
  // the test above. The checks reach into lists and nested maps, and one bad element or key
  // refuses the whole value, so no partial text comes back.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(*BigInt::FromHex("8000000000000000")),
       "the big integer 9223372036854775808 cannot be written as an exact JSON number"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "the number nan cannot be written as JSON"},
      {Value(Float64List{1.0, -std::numeric_limits<double>::infinity()}), "the number -inf cannot be written as JSON"},
      {Value(Float32List{std::numeric_limits<float>::infinity()}), "the number inf cannot be written as JSON"},
      {Value(ValueList{fixtures::pointValue(1, 2)}),
       "a custom value cannot be written as JSON; only the standard codec's extensions know it"},
      {Value(ValueMap{{Value(int32_t{1}), Value()}}), "JSON object keys must be strings, not int32"},
      {Value(ValueList{Value(ValueMap{{Value("ok"), Value(ValueMap{{Value(Bytes{}), Value()}})}})}),
       "JSON object keys must be strings, not bytes"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    Expected<std::string> rendered = RenderJSON(value);
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error().Text(), text);
  }

  // Text that is not UTF-8 is an error of the JSON writer, never an exception.
  for (const Value& value :
       {Value("ok\xff"), Value(ValueMap{{Value("\xc3("), Value()}}), Value(Json("\xed\xa0\x80"))}) {
    // Bad UTF-8 is tried in a string, in a map key and inside a Json value, where the three bytes
    // are a surrogate written as if it were a character.
    Expected<std::string> rendered = RenderJSON(value);
    ASSERT_FALSE(rendered.has_value());
    EXPECT_NE(rendered.error().Text().find("invalid UTF-8"), std::string::npos) << rendered.error().Text();
  }
}

}  // namespace
}  // namespace tarnwick::plugin

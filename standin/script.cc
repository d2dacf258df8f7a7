#include "standin/script.h"

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace standin::script {
namespace {

using nlohmann::json;

// A script mistake: its text names where in the script it is.
struct Mistake : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw Mistake(where + ": " + what);
}

const json& Object(const json& value, const std::string& where, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) Fail(where, "expected an object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    bool known = false;
    for (std::string_view allowed : keys) known = known || key == allowed;
    if (!known) Fail(where, "unknown key \"" + key + "\"");
  }
  // Callers pass parts of the parsed script, which outlives the whole parse.
  return value;  // NOLINT(bugprone-return-const-ref-from-parameter)
}

int64_t Int(const json& object, const char* key, int64_t fallback, const std::string& where) {
  if (!object.contains(key)) return fallback;
  const json& value = object.at(key);
  if (!value.is_number_integer()) Fail(where + "." + key, "expected an integer");
  return value.get<int64_t>();
}

int64_t NonNegative(const json& object, const char* key, int64_t fallback, const std::string& where) {
  int64_t value = Int(object, key, fallback, where);
  if (value < 0) Fail(where + "." + key, "must not be negative");
  return value;
}

bool Bool(const json& object, const char* key, bool fallback, const std::string& where) {
  if (!object.contains(key)) return fallback;
  const json& value = object.at(key);
  if (!value.is_boolean()) Fail(where + "." + key, "expected true or false");
  return value.get<bool>();
}

std::string String(const json& object, const char* key, const std::string& where) {
  const json& value = object.at(key);
  if (!value.is_string()) Fail(where + "." + key, "expected a string");
  return value.get<std::string>();
}

std::optional<std::string> OptionalString(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) return std::nullopt;
  return String(object, key, where);
}

std::string Required(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) Fail(where, std::string("needs \"") + key + "\"");
  return String(object, key, where);
}

Bytes HexBytes(const std::string& hex, const std::string& where) {
  if (hex.size() % 2 != 0) Fail(where, "hex needs an even number of digits");
  auto digit = [&](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    Fail(where, "not a hex digit in \"" + hex + "\"");
  };
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

// The payload of a message: at most one of "hex", "text" and "json"; none is empty.
Bytes Payload(const json& object, const std::string& where) {
  int given = int(object.contains("hex")) + int(object.contains("text")) + int(object.contains("json"));
  if (given > 1) Fail(where, "give only one of \"hex\", \"text\" and \"json\"");
  if (object.contains("hex")) return HexBytes(String(object, "hex", where), where + ".hex");
  std::string text;
  if (object.contains("text")) text = String(object, "text", where);
  if (object.contains("json")) text = object.at("json").dump();
  return Bytes(text.begin(), text.end());
}

uint8_t Channel(const json& value, const std::string& where) {
  if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 255) {
    Fail(where, "a colour component is an integer from 0 to 255");
  }
  return static_cast<uint8_t>(value.get<int64_t>());
}

Frame ParseFrame(const json& value, const std::string& where) {
  Frame frame;
  const json* rgb = &value;
  if (value.is_object()) {
    Object(value, where, {"rgb", "clear_current"});
    if (!value.contains("rgb")) Fail(where, "needs \"rgb\"");
    rgb = &value.at("rgb");
    frame.clear_current = Bool(value, "clear_current", false, where);
  }
  if (!rgb->is_array() || rgb->size() != 3) Fail(where, "expected [r, g, b]");
  frame.r = Channel((*rgb)[0], where);
  frame.g = Channel((*rgb)[1], where);
  frame.b = Channel((*rgb)[2], where);
  return frame;
}

Reply ParseReply(const json& value, const std::string& where) {
  Object(value, where, {"channel", "hex", "text", "json", "drop"});
  return Reply{Required(value, "channel", where), Payload(value, where), Bool(value, "drop", false, where)};
}

std::vector<Step> ParseSteps(const json& value, const std::string& where);

Step ParseStep(const json& value, const std::string& where) {
  if (!value.is_object() || value.size() != 1) Fail(where, "a step is an object with exactly one key");
  const std::string kind = value.begin().key();
  const json& body = value.begin().value();
  const std::string at = where + "." + kind;
  if (kind == "sleep_ms") {
    if (!body.is_number_integer() || body.get<int64_t>() < 0) Fail(at, "expected a non-negative integer");
    return Sleep{body.get<int64_t>()};
  }
  if (kind == "frame") return ParseFrame(body, at);
  if (kind == "send") {
    Object(body, at, {"channel", "hex", "text", "json", "response", "id"});
    return Send{Required(body, "channel", at), Payload(body, at), Bool(body, "response", true, at),
                OptionalString(body, "id", at).value_or("")};
  }
  if (kind == "wait") {
    Object(body, at, {"call", "channel", "id", "contains", "count", "timeout_ms"});
    return Wait{Required(body, "call", at),        OptionalString(body, "channel", at),
                OptionalString(body, "id", at),    OptionalString(body, "contains", at),
                NonNegative(body, "count", 1, at), NonNegative(body, "timeout_ms", 5000, at)};
  }
  if (kind == "task") {
    Object(body, at, {"delay_ms", "id"});
    return Task{Int(body, "delay_ms", 0, at), OptionalString(body, "id", at).value_or("")};
  }
  if (kind == "texture") {
    Object(body, at, {"id", "width", "height", "pixels"});
    return Texture{Int(body, "id", 0, at), NonNegative(body, "width", 0, at), NonNegative(body, "height", 0, at),
                   NonNegative(body, "pixels", 0, at)};
  }
  if (kind == "reply") return ParseReply(body, at);
  if (kind == "flood") {
    Object(body, at, {"count", "channels", "threads", "response", "hex", "text", "json", "timeout_ms"});
    Flood flood{NonNegative(body, "count", 0, at),
                {},
                NonNegative(body, "threads", 1, at),
                Bool(body, "response", true, at),
                Payload(body, at),
                NonNegative(body, "timeout_ms", 30000, at)};
    if (!body.contains("channels") || !body.at("channels").is_array() || body.at("channels").empty()) {
      Fail(at, "needs \"channels\", a non-empty list of channel names");
    }
    for (const json& channel : body.at("channels")) {
      if (!channel.is_string()) Fail(at + ".channels", "expected strings");
      flood.channels.push_back(channel.get<std::string>());
    }
    if (flood.threads < 1 || flood.threads > 64) Fail(at + ".threads", "from 1 to 64 threads");
    return flood;
  }
  if (kind == "resource_context") {
    if (!(body.is_boolean() || body.is_object()) || (body.is_object() && !body.empty())) {
      Fail(at, "expected true or {}");
    }
    return ResourceContext{};
  }
  if (kind == "log") {
    Object(body, at, {"tag", "message", "count"});
    return Log{OptionalString(body, "tag", at).value_or("flutter"), Required(body, "message", at),
               NonNegative(body, "count", 1, at)};
  }
  if (kind == "restart") {
    if (!(body.is_boolean() || body.is_object()) || (body.is_object() && !body.empty())) {
      Fail(at, "expected true or {}");
    }
    return Restart{};
  }
  if (kind == "parallel") {
    if (!body.is_array()) Fail(at, "expected a list of step lists");
    Parallel parallel;
    for (size_t i = 0; i < body.size(); ++i) {
      parallel.branches.push_back(ParseSteps(body[i], at + "[" + std::to_string(i) + "]"));
    }
    return std::make_shared<const Parallel>(std::move(parallel));
  }
  if (kind == "repeat") {
    Object(body, at, {"count", "steps"});
    if (!body.contains("steps")) Fail(at, "needs \"steps\"");
    return std::make_shared<const Repeat>(
        Repeat{NonNegative(body, "count", 0, at), ParseSteps(body.at("steps"), at + ".steps")});
  }
  Fail(where, "unknown step \"" + kind + "\"");
}

std::vector<Step> ParseSteps(const json& value, const std::string& where) {
  if (!value.is_array()) Fail(where, "expected a list of steps");
  std::vector<Step> steps;
  steps.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) steps.push_back(ParseStep(value[i], where + "[" + std::to_string(i) + "]"));
  return steps;
}

int ResultCode(const json& object, const char* key) {
  int64_t code = Int(object, key, 0, "script");
  if (code < INT32_MIN || code > INT32_MAX) Fail(std::string("script.") + key, "out of range");
  return static_cast<int>(code);
}

}  // namespace

std::expected<Script, std::string> Parse(const std::string& text) {
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected("the script is not valid JSON");
  try {
    Object(document, "script",
           {"run_result", "run_sleep_ms", "null_handle", "aot", "create_aot_result", "shutdown_result",
            "shutdown_sleep_ms", "collect_aot_result", "key_handled", "replies", "steps"});
    Script script;
    script.run_result = ResultCode(document, "run_result");
    script.run_sleep_ms = NonNegative(document, "run_sleep_ms", 0, "script");
    script.shutdown_sleep_ms = NonNegative(document, "shutdown_sleep_ms", 0, "script");
    script.null_handle = Bool(document, "null_handle", false, "script");
    script.aot = Bool(document, "aot", false, "script");
    script.create_aot_result = ResultCode(document, "create_aot_result");
    script.shutdown_result = ResultCode(document, "shutdown_result");
    script.collect_aot_result = ResultCode(document, "collect_aot_result");
    script.key_handled = Bool(document, "key_handled", false, "script");
    if (document.contains("replies")) {
      const json& replies = document.at("replies");
      if (!replies.is_array()) Fail("script.replies", "expected a list");
      for (size_t i = 0; i < replies.size(); ++i) {
        script.replies.push_back(ParseReply(replies[i], "script.replies[" + std::to_string(i) + "]"));
      }
    }
    if (document.contains("steps")) script.steps = ParseSteps(document.at("steps"), "script.steps");
    return script;
  } catch (const Mistake& mistake) {
    return std::unexpected(mistake.what());
  }
}

std::expected<std::optional<Script>, std::string> Load() {
  const char* path = std::getenv("TARNWICK_STANDIN_SCRIPT");
  if (path == nullptr || *path == '\0') return std::optional<Script>();
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(std::string("cannot read the script ") + path);
  std::ostringstream text;
  text << file.rdbuf();
  auto script = Parse(text.str());
  if (!script) return std::unexpected(script.error());
  return std::optional<Script>(std::move(*script));
}

}  // namespace standin::script

// The stand-in's script: a JSON file (TARNWICK_STANDIN_SCRIPT) that fixes the
// engine's result codes and the steps it plays against the shell after start.
// Parsing checks every key, so a typo in a test's script fails loudly instead
// of silently doing nothing.
//
// Thread rules: a parsed Script is a plain value; share it read-only.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/embedder/engine_api.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace standin::script {

using Bytes = std::vector<uint8_t>;

struct Sleep {
  int64_t ms = 0;
};
struct Frame {
  uint8_t r = 0, g = 0, b = 0;
  bool clear_current = false;
};
struct Send {
  std::string channel;
  Bytes payload;
  bool response = true;
  std::string id;
};
struct Wait {
  std::string call;
  std::optional<std::string> channel;
  std::optional<std::string> id;
  std::optional<std::string> contains;
  int64_t count = 1;
  int64_t timeout_ms = 5000;
};
struct Task {
  int64_t delay_ms = 0;
  std::string id;
};
struct Texture {
  int64_t id = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t pixels = 0;  // how many texels to read back and trace
  int64_t hold = 0;    // texture steps after this one that the engine keeps the texture through
};
// How the engine answers messages the shell sends with a response handle.
struct Reply {
  std::string channel;
  Bytes payload;
  bool drop = false;  // never answer
};
struct Flood {
  int64_t count = 0;
  std::vector<std::string> channels;
  int64_t threads = 1;
  bool response = true;
  Bytes payload;
  int64_t timeout_ms = 30000;
};
struct ResourceContext {};
// One semantics node as the script gives it; the engine's records are built from it.
struct SemanticsNode {
  int32_t id = 0;
  FlutterSemanticsFlags flags{};
  uint32_t flag_bits = 0;  // the same flags in the older bit set
  uint32_t actions = 0;
  std::optional<std::string> label, hint, value, increased_value, decreased_value, tooltip;
  FlutterRect rect{0, 0, 0, 0};
  FlutterTransformation transform{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<int32_t> children;
  std::vector<int32_t> custom_actions;
  int32_t selection_base = -1, selection_extent = -1;
  int32_t heading_level = 0;
};
struct SemanticsCustomAction {
  int32_t id = 0;
  std::string label;
};
// One semantics update; node_size stands for an older engine's shorter records.
struct Semantics {
  std::vector<SemanticsNode> nodes;
  std::vector<SemanticsCustomAction> custom_actions;
  int64_t node_size = 392;
  std::string id;
  int64_t timeout_ms = 5000;  // how long to wait for semantics to be on
};
// How the engine answers a semantics action: the first unused answer whose
// node and action match sends its update.
struct SemanticsAnswer {
  int32_t node = 0;
  uint32_t action = 0;
  Semantics update;
};
// Animates for ms milliseconds: asks for a frame through the vsync callback,
// draws when the baton is answered, and asks again; without a vsync callback,
// on a 60 Hz timer of its own.
struct Animate {
  int64_t ms = 0;
};
// Calls the log callback from the step's thread, an engine thread, count times.
struct Log {
  std::string tag;
  std::string message;
  int64_t count = 1;
};
// A hot restart: the restart callback, from a platform task.
struct Restart {};
struct Parallel;
struct Repeat;

using Step = std::variant<Sleep, Frame, Send, Wait, Task, Texture, Reply, Flood, ResourceContext, Animate, Log, Restart,
                          Semantics, std::shared_ptr<const Parallel>, std::shared_ptr<const Repeat>>;

struct Parallel {
  std::vector<std::vector<Step>> branches;
};
struct Repeat {
  int64_t count = 0;
  std::vector<Step> steps;
};

struct Script {
  int run_result = 0;
  int64_t run_sleep_ms = 0;       // FlutterEngineRun sleeps this long before it returns
  int64_t shutdown_sleep_ms = 0;  // FlutterEngineShutdown sleeps this long after the engine has stopped
  bool null_handle = false;
  bool aot = false;
  int create_aot_result = 0;
  int shutdown_result = 0;
  int collect_aot_result = 0;
  bool key_handled = false;  // the framework's answer to every key event
  std::vector<Reply> replies;
  // False stands for an engine without FlutterEngineSendSemanticsAction.
  bool send_semantics_action = true;
  std::vector<SemanticsAnswer> semantics_answers;
  std::vector<Step> steps;
};

// The action of a name ("tap", "setText", ...), 0 for none; and back.
uint32_t SemanticsActionOf(const std::string& name);
const char* SemanticsActionName(uint32_t action);

// The script named by TARNWICK_STANDIN_SCRIPT; std::nullopt when none is named
// (the demo runs then). A file that cannot be read or parsed is an error text.
std::expected<std::optional<Script>, std::string> Load();

// Parses a script from its JSON text.
std::expected<Script, std::string> Parse(const std::string& text);

}  // namespace standin::script

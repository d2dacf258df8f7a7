// The stand-in's trace: one JSON object a line, written and flushed at once, so a
// test can read it while the program still runs, and a crash loses no line.
//
// Thread rules: every function may be called from any thread; writes are
// serialised under one lock, and "t_us" is taken under it, so the file is in
// time order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace standin::trace {

using Line = nlohmann::ordered_json;

// A line that starts with "t_us" (filled in when written) and "call".
Line Begin(std::string_view call);

// Makes `path` the trace file (appending), or stops tracing when it is null or
// empty. Reopens only when the path differs from the open one.
void Open(const char* path);

// Stamps "t_us" and writes the line; nothing happens when no trace is open.
void Write(Line& line);

// The monotonic clock in microseconds and nanoseconds (the engine clock).
int64_t NowMicros();
uint64_t NowNanos();

// Lower-case hex of the bytes, two digits each.
std::string Hex(std::span<const uint8_t> bytes);

// The bytes as text when they are valid UTF-8, so tests can read JSON payloads.
bool IsUtf8(std::span<const uint8_t> bytes);

}  // namespace standin::trace

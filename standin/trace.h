// The stand-in's trace: one JSON object a line. A line is stamped and queued by
// the thread that traces it, and formatted and written by the trace's own writer
// thread, which flushes each batch at once: within about a millisecond a line is
// in the file, so a test can read it while the program still runs, and tracing
// costs the traced thread next to nothing.
//
// Thread rules: every function may be called from any thread; lines are
// stamped and queued under one lock, and the writer holds back lines stamped
// after a line still being built (see Stamp), so the file is in time order. Lines still
// queued when the process exits normally are written first; Flush is for
// callers that may see the process end without exit handlers.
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

// Stamps "t_us" now, when a call arrives, before its line is built: the time of
// the call is then not the time its fields took to fill in. Write keeps that
// stamp. Until the line is written, lines stamped later wait in the writer, so
// a line stamped this way must always be written, and soon.
void Stamp(Line& line);

// Stamps "t_us" (unless Stamp did) and hands the line (taken, left empty) to
// the writer; nothing happens when no trace is open.
void Write(Line& line);

// Returns once every line handed over so far is in the file.
void Flush();

// The monotonic clock in microseconds and nanoseconds (the engine clock).
int64_t NowMicros();
uint64_t NowNanos();

// Lower-case hex of the bytes, two digits each.
std::string Hex(std::span<const uint8_t> bytes);

// The bytes as text when they are valid UTF-8, so tests can read JSON payloads.
bool IsUtf8(std::span<const uint8_t> bytes);

}  // namespace standin::trace

// Flush for a test that runs the stand-in in its own process and reads the
// trace file between calls. Not an engine function: the shell never calls it.
extern "C" __attribute__((visibility("default"))) void standin_flush_trace(void);

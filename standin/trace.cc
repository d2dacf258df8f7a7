#include "standin/trace.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace standin::trace {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct TraceFile {
  std::mutex mutex;
  std::string path;
  std::unique_ptr<std::FILE, FileCloser> file;
};

TraceFile& Current() {
  static TraceFile trace;
  return trace;
}

}  // namespace

Line Begin(std::string_view call) {
  Line line;
  line["t_us"] = 0;
  line["call"] = call;
  return line;
}

void Open(const char* path) {
  std::string wanted = path == nullptr ? "" : path;
  TraceFile& trace = Current();
  std::lock_guard lock(trace.mutex);
  if (wanted == trace.path && (trace.file != nullptr || wanted.empty())) return;
  trace.file.reset();
  trace.path = wanted;
  if (wanted.empty()) return;
  trace.file.reset(std::fopen(wanted.c_str(), "a"));
  if (trace.file == nullptr) {
    std::fprintf(stderr, "standin: cannot open the trace file %s\n", wanted.c_str());
  }
}

void Write(Line& line) {
  TraceFile& trace = Current();
  std::lock_guard lock(trace.mutex);
  if (trace.file == nullptr) return;
  line["t_us"] = NowMicros();
  // Channel names and payload text come from the other side: never let a bad
  // byte sequence throw here, replace it.
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), trace.file.get());
  std::fflush(trace.file.get());
}

int64_t NowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

uint64_t NowNanos() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xf]);
  }
  return out;
}

bool IsUtf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t lead = bytes[i];
    size_t extra = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1, min = 0x80, code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2, min = 0x800, code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3, min = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    if (bytes.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xc0) != 0x80) return false;
      code = (code << 6) | (bytes[i + k] & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace standin::trace

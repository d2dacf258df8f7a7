#include "standin/trace.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace standin::trace {
namespace {

using namespace std::chrono_literals;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Lines come in bursts. Between the lines of a burst the writer looks for new
// ones every millisecond, so a traced thread never pays for waking it; after
// this many empty looks it sleeps until the next line wakes it, so an idle
// program costs nothing.
constexpr int kLooksBeforeSleeping = 200;

constexpr size_t kFieldsReserved = 16;

// A line handed to the writer, with its place in the file: the order in which
// lines were stamped, which is their time order.
struct Queued {
  uint64_t order;
  Line line;
};

// A line stamped on arrival that is still being built.
struct Building {
  int64_t stamp;
  uint64_t order;
};

struct TraceFile {
  std::mutex mutex;                    // guards everything below; never held while formatting or writing
  std::condition_variable lineQueued;  // the writer waits on it
  std::condition_variable written;     // Flush waits on it
  std::string path;
  std::unique_ptr<std::FILE, FileCloser> file;
  std::vector<Queued> queue;  // stamped, not yet written
  std::vector<Building> building;
  uint64_t nextOrder = 0;
  uint64_t queuedCount = 0;
  uint64_t writtenCount = 0;
  bool writerAsleep = false;
  bool stopping = false;
  std::thread writer;

  // The process is ending normally: what is still queued goes out first.
  ~TraceFile() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    lineQueued.notify_one();
    if (writer.joinable()) writer.join();
  }

  // The writer thread: formats, writes and flushes the queued lines, a batch at a time.
  void Write() {
    std::vector<Queued> batch;
    int emptyLooks = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      if (queue.empty()) {
        if (stopping) return;
        if (emptyLooks < kLooksBeforeSleeping) {
          ++emptyLooks;
          lineQueued.wait_for(lock, 1ms);
        } else {
          writerAsleep = true;
          lineQueued.wait(lock, [this] { return !queue.empty() || stopping; });
          writerAsleep = false;
        }
        continue;
      }
      const size_t ready = TakeReady(batch);
      if (ready == 0) {
        // Everything queued is newer than a line still being built: it comes within microseconds.
        lineQueued.wait_for(lock, 1ms);
        continue;
      }
      emptyLooks = 0;
      std::FILE* out = file.get();
      lock.unlock();
      std::string text;
      for (Queued& queued : batch) {
        // Channel names and payload text come from the other side: never let a bad
        // byte sequence throw here, replace it.
        text += queued.line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        text.push_back('\n');
      }
      if (out != nullptr) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
      }
      const size_t count = batch.size();
      batch.clear();
      lock.lock();
      writtenCount += count;
      written.notify_all();
    }
  }

  // Moves the queued lines that may be written now into batch, in time order,
  // and gives their count. A line stamped on arrival joins the queue after lines
  // stamped later than it, and lines newer than one still being built must wait
  // for it; when the process ends, nothing more is coming and all go. Called
  // with the lock held.
  size_t TakeReady(std::vector<Queued>& batch) {
    const auto earlier = [](const Queued& a, const Queued& b) { return a.order < b.order; };
    if (!std::is_sorted(queue.begin(), queue.end(), earlier)) std::sort(queue.begin(), queue.end(), earlier);
    auto end = queue.end();
    if (!building.empty() && !stopping) {
      const uint64_t oldest =
          std::min_element(building.begin(), building.end(), [](const Building& a, const Building& b) {
            return a.order < b.order;
          })->order;
      end = std::find_if(queue.begin(), queue.end(), [&](const Queued& queued) { return queued.order > oldest; });
    }
    const auto ready = static_cast<size_t>(end - queue.begin());
    if (ready == queue.size()) {
      batch.swap(queue);
    } else {
      batch.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(end));
      queue.erase(queue.begin(), end);
    }
    return ready;
  }

  // Called with the lock held.
  void WaitUntilWritten(std::unique_lock<std::mutex>& lock) {
    const uint64_t target = queuedCount;
    lineQueued.notify_one();
    written.wait(lock, [&] { return writtenCount >= target; });
  }
};

TraceFile& Current() {
  static TraceFile trace;
  return trace;
}

}  // namespace

Line Begin(std::string_view call) {
  Line line = Line::object();
  // Room for the fields of the longest common lines at once, so adding them never moves the others.
  line.get_ref<Line::object_t&>().reserve(kFieldsReserved);
  line["t_us"] = 0;
  line["call"] = call;
  return line;
}

void Open(const char* path) {
  std::string wanted = path == nullptr ? "" : path;
  TraceFile& trace = Current();
  std::unique_lock lock(trace.mutex);
  if (wanted == trace.path && (trace.file != nullptr || wanted.empty())) return;
  // The lines of the old file go there before it closes.
  if (trace.writer.joinable()) trace.WaitUntilWritten(lock);
  trace.file.reset();
  trace.path = wanted;
  if (wanted.empty()) return;
  trace.file.reset(std::fopen(wanted.c_str(), "a"));
  if (trace.file == nullptr) {
    std::fprintf(stderr, "standin: cannot open the trace file %s\n", wanted.c_str());
    return;
  }
  if (!trace.writer.joinable()) trace.writer = std::thread([&trace] { trace.Write(); });
}

void Stamp(Line& line) {
  TraceFile& trace = Current();
  std::lock_guard lock(trace.mutex);
  if (trace.file == nullptr) return;
  const int64_t now = NowMicros();
  line["t_us"] = now;
  trace.building.push_back(Building{now, trace.nextOrder++});
}

void Write(Line& line) {
  TraceFile& trace = Current();
  bool wake = false;
  {
    std::lock_guard lock(trace.mutex);
    // Begin's 0 is never a stamp: the monotonic clock starts well before any trace.
    const auto field = line.find("t_us");
    const int64_t stamped = field != line.end() && field->is_number_integer() ? field->get<int64_t>() : 0;
    auto building = std::find_if(trace.building.begin(), trace.building.end(),
                                 [&](const Building& entry) { return entry.stamp == stamped; });
    uint64_t order = 0;
    const bool arrived = stamped != 0 && building != trace.building.end();
    if (arrived) {
      order = building->order;
      trace.building.erase(building);
    }
    if (trace.file == nullptr) return;
    if (!arrived) {
      line["t_us"] = NowMicros();
      order = trace.nextOrder++;
    }
    trace.queue.push_back(Queued{order, std::move(line)});
    ++trace.queuedCount;
    wake = trace.writerAsleep;
  }
  if (wake) trace.lineQueued.notify_one();
}

void Flush() {
  TraceFile& trace = Current();
  std::unique_lock lock(trace.mutex);
  if (trace.writer.joinable()) trace.WaitUntilWritten(lock);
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

extern "C" void standin_flush_trace(void) {
  standin::trace::Flush();
}

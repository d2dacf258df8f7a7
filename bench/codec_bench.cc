// Speed of the standard message codec, judged against a floor measured in the
// same run: copying the same bytes into a newly allocated buffer, which is what
// any encoder or decoder of a byte or typed list must do at the least.
// After the benchmarks it prints one line per figure: "codec ratio:" lines (the
// floor's time over the codec's, target >= 0.8), and "codec figure:" lines with
// maps per second (with the page faults each decode took) and nanoseconds per
// short string message.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin/standard_message_codec.h"

namespace {

using tarnwick::plugin::Bytes;
using tarnwick::plugin::Float64List;
using tarnwick::plugin::Int64List;
using tarnwick::plugin::StandardMessageCodec;
using tarnwick::plugin::Value;
using tarnwick::plugin::ValueList;
using tarnwick::plugin::ValueMap;

constexpr size_t mebibyte = 1 << 20;
constexpr size_t millionElements = 1'000'000;
constexpr int smallMaps = 100'000;

const StandardMessageCodec codec;

Value byteList() {
  Bytes bytes(mebibyte);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return Value(std::move(bytes));
}

Value int64List() {
  Int64List list(millionElements);
  std::iota(list.begin(), list.end(), int64_t{-500'000});
  return Value(std::move(list));
}

Value float64List() {
  Float64List list(millionElements);
  for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<double>(i) * 0.25;
  return Value(std::move(list));
}

Value mapList() {
  ValueList list;
  list.reserve(smallMaps);
  for (int i = 0; i < smallMaps; ++i) {
    list.push_back(Value(ValueMap{{Value("id"), Value(int32_t{i})}, {Value("ratio"), Value(i * 0.5)}}));
  }
  return Value(std::move(list));
}

Bytes encoded(const Value& value) {
  return codec.EncodeMessage(value).value();
}

// The floor: a fresh buffer holding a copy of size bytes.
void copyFloor(benchmark::State& state, size_t size) {
  const Bytes source(size, 0x5A);
  for (auto _ : state) {
    auto copy = std::make_unique_for_overwrite<uint8_t[]>(source.size());
    std::memcpy(copy.get(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void encodeBench(benchmark::State& state, const Value& value) {
  for (auto _ : state) {
    auto bytes = codec.EncodeMessage(value);
    benchmark::DoNotOptimize(bytes->data());
    benchmark::ClobberMemory();
  }
}

long minorPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults are counted, as they may cost as much as the decoding itself.
void decodeBench(benchmark::State& state, const Bytes& message) {
  const long faultsBefore = minorPageFaults();
  for (auto _ : state) {
    auto value = codec.DecodeMessage(message);
    benchmark::DoNotOptimize(&*value);
    benchmark::ClobberMemory();
  }
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(minorPageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

// Whether glibc hands the pages of freed values back to the kernel depends on
// what lies above them in the heap. In this process nothing does, so after each
// decode of the small maps their pages go back and the next decode faults them
// in again; a heap with live blocks above them reuses them. This measures
// decoding into pages the heap holds, beside the plain figure that pays for them.
void decodeIntoHeldPagesBench(benchmark::State& state, const Bytes& message) {
  // glibc keeps this for the rest of the process: registered after every plain decode benchmark.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  decodeBench(state, message);
}

// Each benchmark's wall time per iteration, by name, for the summary: the median
// when the run is repeated (--benchmark_repetitions), else the one measurement.
class summaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        nanoseconds_[run.run_name.function_name] = run.GetAdjustedRealTime() * nanosecondsPer(run.time_unit);
        if (auto faults = run.counters.find("faults"); faults != run.counters.end()) {
          faults_[run.run_name.function_name] = faults->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double Nanoseconds(const std::string& name) const {
    auto found = nanoseconds_.find(name);
    return found == nanoseconds_.end() ? 0 : found->second;
  }
  // Page faults per iteration, for the benchmarks that count them; else nullopt.
  std::optional<double> Faults(const std::string& name) const {
    auto found = faults_.find(name);
    if (found == faults_.end()) return std::nullopt;
    return found->second;
  }

 private:
  static double nanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }
  std::map<std::string, double> nanoseconds_;
  std::map<std::string, double> faults_;
};

}  // namespace

int main(int argc, char** argv) {
  const Value bytes = byteList(), int64s = int64List(), float64s = float64List(), maps = mapList();
  const Bytes bytesMessage = encoded(bytes), int64sMessage = encoded(int64s), float64sMessage = encoded(float64s),
              mapsMessage = encoded(maps);
  const Value shortString("hello, world");

  const std::vector<std::pair<std::string, const Value*>> lists = {
      {"byte list 1 MiB", &bytes}, {"int64 list 1M", &int64s}, {"float64 list 1M", &float64s}};
  const std::vector<const Bytes*> listMessages = {&bytesMessage, &int64sMessage, &float64sMessage};
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto& [name, value] = lists[i];
    const Bytes* message = listMessages[i];
    benchmark::RegisterBenchmark(("floor/" + name).c_str(), copyFloor, message->size());
    benchmark::RegisterBenchmark(("encode/" + name).c_str(), [value](benchmark::State& s) { encodeBench(s, *value); });
    benchmark::RegisterBenchmark(("decode/" + name).c_str(),
                                 [message](benchmark::State& s) { decodeBench(s, *message); });
  }
  benchmark::RegisterBenchmark("encode/100000 small maps", [&maps](benchmark::State& s) { encodeBench(s, maps); });
  benchmark::RegisterBenchmark("decode/100000 small maps",
                               [&mapsMessage](benchmark::State& s) { decodeBench(s, mapsMessage); });
  benchmark::RegisterBenchmark("decode held pages/100000 small maps",
                               [&mapsMessage](benchmark::State& s) { decodeIntoHeldPagesBench(s, mapsMessage); });
  benchmark::RegisterBenchmark("roundtrip/short string", [&shortString](benchmark::State& s) {
    for (auto _ : s) {
      auto message = codec.EncodeMessage(shortString);
      auto value = codec.DecodeMessage(*message);
      benchmark::DoNotOptimize(&*value);
    }
  });

  // A shared machine is noisy: unless told otherwise, take the median of three runs.
  std::vector<char*> arguments(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3", aggregatesOnly = "--benchmark_report_aggregates_only=true";
  const bool repetitionsGiven = std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
    return std::string_view(argument).starts_with("--benchmark_repetitions");
  });
  if (!repetitionsGiven) {
    arguments.push_back(repetitions.data());
    arguments.push_back(aggregatesOnly.data());
  }
  int argumentCount = static_cast<int>(arguments.size());
  benchmark::Initialize(&argumentCount, arguments.data());
  summaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  fmt::print("\n");
  for (const auto& [name, value] : lists) {
    const double floor = reporter.Nanoseconds("floor/" + name);
    for (const char* operation : {"encode", "decode"}) {
      const double took = reporter.Nanoseconds(std::string(operation) + "/" + name);
      if (floor > 0 && took > 0) {
        fmt::print("codec ratio: {} {} = {:.2f} of the copy floor's speed (target >= 0.80){}\n", operation, name,
                   floor / took, floor / took >= 0.8 ? "" : "  BELOW TARGET");
      }
    }
  }
  for (const char* operation : {"encode", "decode", "decode held pages"}) {
    const std::string name = std::string(operation) + "/100000 small maps";
    const double took = reporter.Nanoseconds(name);
    if (took <= 0) continue;
    const std::optional<double> faults = reporter.Faults(name);
    fmt::print("codec figure: {} 100000 small maps = {:.0f} maps/s{}\n", operation, smallMaps * 1e9 / took,
               faults ? fmt::format(" ({:.0f} page faults each time)", *faults) : "");
  }
  if (const double took = reporter.Nanoseconds("roundtrip/short string"); took > 0) {
    fmt::print("codec figure: short string message encode + decode = {:.0f} ns\n", took);
  }
  return 0;
}

// What the engine stand-in's trace costs the thread that traces, apart from the
// round trips it helps to measure: a line like the one it writes for each reply
// of the shell, handed to the trace's writer thread, against the same line
// formatted, written and flushed in place, and against only building it.
//
// Prints one "standin trace figure" line with the three costs per line.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "standin/trace.h"

namespace {

const std::vector<uint8_t> kReply = {'[', 'n', 'u', 'l', 'l', ']'};

standin::trace::Line replyLine() {
  standin::trace::Line line = standin::trace::Begin("FlutterEngineSendPlatformMessageResponse");
  line["on_main"] = true;
  line["in_callback"] = false;
  line["response_handle"] = true;
  line["hex"] = standin::trace::Hex(kReply);
  if (standin::trace::IsUtf8(kReply)) line["text"] = std::string(kReply.begin(), kReply.end());
  line["id"] = "main17";
  line["channel"] = "flutter/platform";
  line["result"] = 0;
  return line;
}

void BM_BuildLine(benchmark::State& state) {
  for (auto _ : state) {
    auto line = replyLine();
    benchmark::DoNotOptimize(line);
  }
}

void BM_TraceLine(benchmark::State& state) {
  for (auto _ : state) {
    auto line = replyLine();
    standin::trace::Write(line);
  }
  standin::trace::Flush();
}

// The line formatted, written and flushed by the thread that traces it.
void BM_TraceLineInPlace(benchmark::State& state, std::FILE* file) {
  for (auto _ : state) {
    auto line = replyLine();
    line["t_us"] = standin::trace::NowMicros();
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  }
}

class summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / fmt::format("tarnwick-trace-bench-{}", getpid());
  std::filesystem::create_directories(directory);
  const std::string queued = (directory / "queued.jsonl").string(), inPlace = (directory / "in_place.jsonl").string();
  standin::trace::Open(queued.c_str());
  std::FILE* file = std::fopen(inPlace.c_str(), "a");
  if (file == nullptr) return 1;

  benchmark::RegisterBenchmark("build", BM_BuildLine)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("queued", BM_TraceLine)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("in_place", [file](benchmark::State& s) {
    BM_TraceLineInPlace(s, file);
  })->Unit(benchmark::kNanosecond);
  std::vector<char*> arguments(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3", aggregatesOnly = "--benchmark_report_aggregates_only=true";
  arguments.push_back(repetitions.data());
  arguments.push_back(aggregatesOnly.data());
  int argumentCount = static_cast<int>(arguments.size());
  benchmark::Initialize(&argumentCount, arguments.data());
  summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::fclose(file);
  standin::trace::Open(nullptr);
  std::filesystem::remove_all(directory);
  const double build = reporter.nanoseconds["build"], queuedCost = reporter.nanoseconds["queued"],
               inPlaceCost = reporter.nanoseconds["in_place"];
  if (build > 0 && queuedCost > 0 && inPlaceCost > 0) {
    fmt::print(
        "standin trace figure: per line on the traced thread: built {:.0f} ns, built and queued {:.0f} ns, "
        "built, formatted, written and flushed in place {:.0f} ns\n",
        build, queuedCost, inPlaceCost);
  }
  return 0;
}

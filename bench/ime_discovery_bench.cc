// What looking for an input method costs a start-up on a desktop that runs none:
// the shell asks before GLFW starts, from the environment and the address file
// the daemon would have written, so that cost is added to every launch. The
// environment is that of such a desktop: no IBUS_ADDRESS, no address file, not in
// a sandbox. bench/startup_bench.py sets the figure beside exec to the first frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/ime/ibus_address.h"

namespace tarnwick {
namespace {

void BM_FindEndpointWithNoInputMethod(benchmark::State& state) {
  char home[] = "/tmp/tarnwick-ime-bench-XXXXXX";
  if (::mkdtemp(home) == nullptr) {
    state.SkipWithError("no temporary home");
    return;
  }
  ::setenv("HOME", home, 1);
  for (const char* name : {"IBUS_ADDRESS", "IBUS_ADDRESS_FILE", "IBUS_USE_PORTAL", "XDG_CONFIG_HOME"}) {
    ::unsetenv(name);
  }
  if (std::getenv("DISPLAY") == nullptr) ::setenv("DISPLAY", ":0", 1);
  for (auto _ : state) {
    auto endpoint = ime::FindEndpoint();
    if (endpoint) {
      state.SkipWithError("an input method was found in an empty home");
      break;
    }
    benchmark::DoNotOptimize(endpoint);
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_FindEndpointWithNoInputMethod)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();

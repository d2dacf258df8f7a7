// The main thread's time for a semantics update: a full tree of 10,000 nodes
// and a delta of 100, through the bridge (reading the records, the tree, one
// ATK object per node, the events), each against a floor measured in the same
// run: copying the same records into owned memory, which any host must do at
// the least, since the engine keeps them only for the callback.
// It prints "semantics figure:" lines with each time and its floor (targets:
// the full update within 20 ms, the delta within 1 ms) and "semantics ratio:"
// lines (the floor's time over the bridge's). Without an assistive technology
// atk-bridge is not started, so no event leaves the process here.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/accessibility/bridge.h"
#include "shell/internal/main_thread.h"

namespace {

using tarnwick::accessibility::Bridge;
using tarnwick::accessibility::BridgeHost;
using steady = std::chrono::steady_clock;

constexpr int32_t kGroups = 100;
constexpr int32_t kPerGroup = 99;  // with the groups and the root: 10,000 nodes

// Records as an engine fills them, and the storage their pointers point into.
struct Records {
  std::vector<FlutterSemanticsNode2> nodes;
  std::vector<FlutterSemanticsFlags> flags;
  std::vector<std::vector<int32_t>> children;
  std::vector<std::string> labels;
  std::vector<FlutterSemanticsNode2*> pointers;
  FlutterSemanticsUpdate2 update{};

  void Finish() {
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].label = labels[i].c_str();
      nodes[i].flags2 = &flags[i];
      nodes[i].child_count = children[i].size();
      nodes[i].children_in_traversal_order = children[i].empty() ? nullptr : children[i].data();
      nodes[i].children_in_hit_test_order = nodes[i].children_in_traversal_order;
      pointers.push_back(&nodes[i]);
    }
    update.struct_size = sizeof update;
    update.node_count = pointers.size();
    update.nodes = pointers.data();
  }

  void Add(int32_t id, std::string label, std::vector<int32_t> kids, bool button) {
    FlutterSemanticsNode2 node{};
    node.struct_size = sizeof node;
    node.id = id;
    node.actions = button ? kFlutterSemanticsActionTap : static_cast<FlutterSemanticsAction>(0);
    node.text_selection_base = node.text_selection_extent = -1;
    node.rect = FlutterRect{0, 0, 100, 20};
    node.transform = FlutterTransformation{1, 0, 0, 0, 1, static_cast<double>(id % 50) * 20, 0, 0, 1};
    node.platform_view_id = -1;
    FlutterSemanticsFlags f{};
    f.struct_size = sizeof f;
    f.is_button = button;
    f.is_enabled = kFlutterTristateTrue;
    nodes.push_back(node);
    flags.push_back(f);
    children.push_back(std::move(kids));
    labels.push_back(std::move(label));
  }
};

Records fullTree() {
  Records records;
  std::vector<int32_t> groups;
  for (int32_t g = 0; g < kGroups; ++g) groups.push_back(1 + g * (kPerGroup + 1));
  records.Add(0, "", groups, false);
  for (int32_t group : groups) {
    std::vector<int32_t> items;
    for (int32_t i = 1; i <= kPerGroup; ++i) items.push_back(group + i);
    records.Add(group, "Group " + std::to_string(group), items, false);
    for (int32_t item : items) records.Add(item, "Item " + std::to_string(item), {}, true);
  }
  records.Finish();
  return records;
}

// 100 items renamed, as a list that scrolls or counts does.
Records delta(int round) {
  Records records;
  for (int32_t i = 0; i < 100; ++i) {
    const int32_t item = 2 + i * (kPerGroup + 1);
    records.Add(item, "Item " + std::to_string(item) + " #" + std::to_string(round), {}, true);
  }
  records.Finish();
  return records;
}

// What a host must do at the least: copy each record and what it points to.
struct Copied {
  FlutterSemanticsNode2 record;
  FlutterSemanticsFlags flags;
  std::string label;
  std::vector<int32_t> children;
};

void copyFloor(const FlutterSemanticsUpdate2& update, std::vector<Copied>& into) {
  into.clear();
  into.reserve(update.node_count);
  for (size_t i = 0; i < update.node_count; ++i) {
    const FlutterSemanticsNode2& node = *update.nodes[i];
    into.push_back(Copied{
        node, *node.flags2, node.label,
        std::vector<int32_t>(node.children_in_traversal_order, node.children_in_traversal_order + node.child_count)});
  }
  benchmark::DoNotOptimize(into.data());
}

std::unique_ptr<Bridge> newBridge() {
  BridgeHost host;
  host.applicationName = host.windowTitle = "bench";
  host.enableSemantics = [](bool) { return tarnwick::Error(); };
  host.sendAction = [](uint64_t, FlutterSemanticsAction, std::span<const uint8_t>) { return tarnwick::Error(); };
  host.windowFrame = [] { return tarnwick::accessibility::Rect{0, 0, 800, 600}; };
  host.watchAssistiveTechnology = false;
  return std::make_unique<Bridge>(std::move(host));
}

double micros(steady::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Figures {
  double full = 0, fullFloor = 0, delta = 0, deltaFloor = 0;
} figures;

void BM_FullUpdate(benchmark::State& state) {
  const Records records = fullTree();
  for (auto _ : state) {
    std::unique_ptr<Bridge> bridge = newBridge();
    const auto start = steady::now();
    bridge->Update(records.update);
    const auto took = steady::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    figures.full = figures.full == 0 ? micros(took) : std::min(figures.full, micros(took));
    state.PauseTiming();
    bridge.reset();
    state.ResumeTiming();
  }
}

void BM_FullUpdateFloor(benchmark::State& state) {
  const Records records = fullTree();
  std::vector<Copied> copied;
  for (auto _ : state) {
    const auto start = steady::now();
    copyFloor(records.update, copied);
    const auto took = steady::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    figures.fullFloor = figures.fullFloor == 0 ? micros(took) : std::min(figures.fullFloor, micros(took));
  }
}

void BM_Delta(benchmark::State& state) {
  const Records records = fullTree();
  std::unique_ptr<Bridge> bridge = newBridge();
  bridge->Update(records.update);
  std::vector<Records> deltas;
  for (int i = 0; i < 2; ++i) deltas.push_back(delta(i));
  int round = 0;
  for (auto _ : state) {
    // Alternating two deltas, so that every update really changes 100 labels.
    const Records& next = deltas[static_cast<size_t>(round++ % 2)];
    const auto start = steady::now();
    bridge->Update(next.update);
    const auto took = steady::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    figures.delta = figures.delta == 0 ? micros(took) : std::min(figures.delta, micros(took));
  }
}

void BM_DeltaFloor(benchmark::State& state) {
  const Records records = delta(0);
  std::vector<Copied> copied;
  for (auto _ : state) {
    const auto start = steady::now();
    copyFloor(records.update, copied);
    const auto took = steady::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    figures.deltaFloor = figures.deltaFloor == 0 ? micros(took) : std::min(figures.deltaFloor, micros(took));
  }
}

BENCHMARK(BM_FullUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FullUpdateFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Delta)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_DeltaFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  // The bridge's objects are for the main thread; the benchmark's thread is this one.
  tarnwick::internal::recordMainThread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fmt::print("semantics figure: full update of 10000 nodes {:.2f} ms (floor {:.3f} ms; target 20 ms)\n",
             figures.full / 1000, figures.fullFloor / 1000);
  fmt::print("semantics figure: delta of 100 nodes {:.1f} us (floor {:.1f} us; target 1000 us)\n", figures.delta,
             figures.deltaFloor);
  fmt::print("semantics ratio: full update {:.3f}, delta {:.3f} (floor time over the bridge's)\n",
             figures.fullFloor / figures.full, figures.deltaFloor / figures.delta);
  return 0;
}

// Commands 42 (the 100 largest hot spots, without backtraces) and 50 (the
// method graph) of the CPU part on 16 threads whose trees merge into
// 1,000,000 nodes over 10,000 methods, with direct recursion on one call in
// five. Each answer is timed against an anchor measured in the same run on
// the same merged tree: one iterative walk adding each node's self time into
// an array by method number (for 42), and that walk also following each
// node's parents to the root (for 50). The answers go to a writer that only
// counts; the counters give the anchor and the ratio to it.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "shared/ByteArrayDataReader.h"
#include "shared/CallStackTree.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataWriter.h"
#include "shared/LiveProfilingSession.h"
#include "shared/SessionConfig.h"

#include "CountingWriter.h"
#include "GraphThreads.h"

namespace {

const int kCommandHotspots = 42;

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Fixture {
  Fixture() : cpu(&session) {
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 2;
    config->timeType = 1;
    session.setSessionConfig(config);
    cpu.setNoCpuData(false);
    threads.addTo(cpu);
    run(kCommandHotspots);  // builds the merge once
  }

  // The view parameters with the merge kept: u1 0, u4 level 0, no threads,
  // no expanded tree, no selection, no call site, mode 1; for 42 then
  // filtered 0, class kind 0, sorted 1, full backtraces 0.
  static std::vector<char> request(int command) {
    std::vector<char> bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (command == kCommandHotspots) bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 1, 0});
    return bytes;
  }

  // The bytes of one answer; with a hash, their hash's low 32 bits there.
  long long run(int command, unsigned int* hash = nullptr) {
    const std::vector<char> payload = request(command);
    ByteArrayDataReader in(payload.data(), static_cast<int>(payload.size()));
    CountingWriter out(hash != nullptr);
    if (command == kCommandHotspots) {
      cpu.handleCmdHotspotTreeUpdate(&out, &in);
    } else {
      cpu.handleCmdMethodGraph(&out, &in);
    }
    out.flush();
    if (hash != nullptr) *hash = static_cast<unsigned int>(out.hash);
    return out.bytes;
  }

  // The anchor: every node of the merged tree once, without a stack, its
  // self time added by method number; with parents, each node's path to the
  // root walked as well.
  long long walk(bool parents) {
    std::vector<long long> self(GraphThreads::kMethods + 1, 0);
    long long depths = 0;
    CallStackTree* root = cpu.getTreeRequest().getMergedTree();
    CallStackTree* node = root;
    while (node != nullptr) {
      self[threads.numberOf(node->getMethodDesc())] += node->getValue() - node->getChildrenValue(false);
      if (parents) {
        for (CallStackTree* up = node->getParent(); up != nullptr; up = up->getParent()) depths += up->getSecondValue() & 1;
      }
      if (node->getFirstChild() != nullptr) {
        node = node->getFirstChild();
        continue;
      }
      while (node != nullptr && node != root && node->getNextSibling() == nullptr) node = node->getParent();
      node = node == nullptr || node == root ? nullptr : node->getNextSibling();
    }
    long long sum = depths;
    for (long long s : self) sum += s;
    return sum;
  }

  double anchorMillis(bool parents) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(walk(parents));
      const double ms = millisSince(start);
      if (ms < best) best = ms;
    }
    return best;
  }

  LiveProfilingSession session;
  GraphThreads threads;
  CpuProfilingSession cpu;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // kept for the process: the records are large
  return *f;
}

void BM_View(benchmark::State& state) {
  const int command = static_cast<int>(state.range(0));
  Fixture& f = fixture();
  const double anchor = f.anchorMillis(command != kCommandHotspots);
  long long bytes = 0;
  double total = 0;
  long long runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bytes = f.run(command);
    total += millisSince(start);
    ++runs;
  }
  const double perAnswer = runs > 0 ? total / static_cast<double>(runs) : 0;
  state.counters["anchor_ms"] = anchor;
  state.counters["answer_ms"] = perAnswer;
  state.counters["x_anchor"] = anchor > 0 ? perAnswer / anchor : 0;
  state.counters["bytes_per_request"] = static_cast<double>(bytes);
  state.counters["merged_nodes"] = GraphThreads::kThreads * GraphThreads::kNodesPerThread;
  unsigned int hash = 0;
  f.run(command, &hash);
  state.counters["answer_hash"] = hash;
}
BENCHMARK(BM_View)->ArgNames({"command"})->Arg(42)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

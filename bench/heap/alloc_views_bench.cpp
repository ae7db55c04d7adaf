// The allocation views over 1,000,000 live objects at 10,000 allocation sites
// (100 x 100 methods below one top-level method) of 1,000 classes, recorded
// through the heap part's allocation events with recording type 2: command
// 24 built on demand from the object table (type 1) and from the incremental
// live tree (type 2), command 51 (hot spots with backtraces) and command 3
// (every row, as a first poll sends them). The goal is under 100 ms per
// request; the answers go to a writer that only counts, and bytes per
// request are reported as a counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CountingWriter.h"
#include "HeapBenchSession.h"
#include "frontend/answers/AllocationTree.h"
#include "frontend/answers/HeapUsage.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/SessionConfig.h"

namespace {

constexpr int kObjects = 1000000;
constexpr int kFanOut = 100;  // sites = kFanOut * kFanOut
constexpr int kClasses = 1000;

void* idOf(uint64_t n) { return reinterpret_cast<void*>((n * 0x9E3779B97F4A7C15ull) | 8); }

HeapBenchSession& recorded() {
  static HeapBenchSession* session = [] {
    auto* s = new HeapBenchSession(2);  // kept for the process, as the agent's is
    std::vector<ClassData*> classes;
    for (int c = 0; c < kClasses; ++c) classes.push_back(s->addClass("bench.C" + std::to_string(c)));
    const int perSite = kObjects / (kFanOut * kFanOut);
    uint64_t n = 0;
    s->enter(0);
    for (int a = 0; a < kFanOut; ++a) {
      s->enter(static_cast<size_t>(1 + a));
      for (int b = 0; b < kFanOut; ++b) {
        s->enter(static_cast<size_t>(1 + kFanOut + b));
        for (int i = 0; i < perSite; ++i, ++n) {
          ClassData* cls = classes[n % kClasses];
          s->heap()->handleObjectAlloc(s->env(), idOf(n), static_cast<int>(16 + 8 * (n % kClasses)), 2, cls);
        }
        s->exit(static_cast<size_t>(1 + kFanOut + b));
      }
      s->exit(static_cast<size_t>(1 + a));
    }
    s->exit(0);
    return s;
  }();
  return *session;
}

long long ask(void (HeapProfilingSession::*handler)(DataWriter*, DataReader*), const std::vector<uint8_t>& payload) {
  HeapBenchSession& s = recorded();
  ByteArrayDataReader in(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
  CountingWriter out;
  (s.heap()->*handler)(&out, &in);
  out.flush();
  return out.bytes;
}

void BM_AllocationTree(benchmark::State& state) {
  HeapBenchSession& s = recorded();
  // The configured type decides how command 24 builds its live tree.
  s.getSessionConfig()->allocTreeRecordingType = static_cast<int>(state.range(0));
  frontend::AllocationTreeRequest request;
  const std::vector<uint8_t> payload = request.encode();
  long long bytes = 0;
  for (auto _ : state) bytes = ask(&HeapProfilingSession::handleCmdAllocationUpdate, payload);
  state.counters["bytes_per_request"] = static_cast<double>(bytes);
  s.getSessionConfig()->allocTreeRecordingType = 2;
}
BENCHMARK(BM_AllocationTree)->ArgName("type")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AllocationHotspots(benchmark::State& state) {
  frontend::AllocationHotspotsRequest request;
  request.fullBacktraces = true;
  const std::vector<uint8_t> payload = request.encode();
  long long bytes = 0;
  for (auto _ : state) bytes = ask(&HeapProfilingSession::handleCmdAllocationHotspotTreeUpdate, payload);
  state.counters["bytes_per_request"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AllocationHotspots)->Unit(benchmark::kMillisecond);

void BM_HeapUsage(benchmark::State& state) {
  HeapBenchSession& s = recorded();
  const std::vector<uint8_t> payload = frontend::HeapUsageAnswer::request(false);
  long long bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.heap()->resetDifferentialDataTransfer(nullptr);  // every row is new again
    s.getClassProfilingSession()->resetDifferentialDataTransfer(nullptr);
    state.ResumeTiming();
    bytes = ask(&HeapProfilingSession::handleCmdHeapUsage, payload);
  }
  state.counters["bytes_per_request"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HeapUsage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

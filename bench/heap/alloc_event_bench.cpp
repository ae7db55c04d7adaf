// The allocation event end to end, as the VM's OBJECT_ALLOC and OBJECT_FREE
// callbacks reach the heap part: the allocating thread's node mapped into the
// merged allocation tree from a stack of depth 10, the pooled record put in
// the object table, the class row and (type 2) the live tree updated; the
// free takes it out again (type 2: into the collected tree). The same put
// and remove churn as the bare table bench, whose figure tools/bench.sh
// reports beside these. One allocation tree recording type per process run
// (--benchmark_filter), since the heap part is the process's own.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "HeapBenchSession.h"

namespace {

constexpr int kDepth = 10;
constexpr int kLive = 196000;
constexpr int kChurn = 100000;  // frees and allocations per iteration

void* idOf(uint64_t n) { return reinterpret_cast<void*>((n * 0x9E3779B97F4A7C15ull) | 8); }

void BM_AllocationEvent(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  // Kept for the process: the heap part is published process-wide.
  static HeapBenchSession* session = new HeapBenchSession(type);
  if (session->getSessionConfig()->allocTreeRecordingType != type) {
    state.SkipWithError("one recording type per process: pick it with --benchmark_filter");
    return;
  }
  for (int i = 0; i < kDepth; ++i) session->enter(static_cast<size_t>(i));
  ClassData* point = session->addClass("bench.Point");
  LiveHeapProfilingSession* heap = session->heap();
  JNIEnv* env = session->env();
  uint64_t next = 0;
  for (int i = 0; i < kLive; ++i, ++next) heap->handleObjectAlloc(env, idOf(next), 24, 2, point);
  uint64_t oldest = 0;
  long long records = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChurn; ++i, ++oldest, ++next) {
      heap->handleObjectFree(reinterpret_cast<long long>(idOf(oldest)));
      heap->handleObjectAlloc(env, idOf(next), 24, 2, point);
    }
    records += kChurn;
  }
  state.SetItemsProcessed(records);
  for (int i = kDepth - 1; i >= 0; --i) session->exit(static_cast<size_t>(i));
}
BENCHMARK(BM_AllocationEvent)->ArgName("type")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

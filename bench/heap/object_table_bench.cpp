// Records into the object table (pooled records, intrusive table; put and
// remove churn as allocation and free events make it) against
// std::unordered_map with reserve and the same keys, the anchor of the same
// run. The counter "allocsPerRecord" counts heap allocations through a
// replaced operator new once the pool's blocks exist; it should be 0.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/HeapAllocItem.h"
#include "shared/LiveHeapProfilingHelper.h"
#include "shared/OptHashTable.h"

#include "AllocationCounter.h"

namespace {

// Objects alive at once; a multiple of 7, so that each allocation's kind
// (every seventh an array) is the kind of the record freed before it.
constexpr int kLive = 196000;
constexpr int kChurn = 100000;  // frees and allocations per iteration

int typeOf(uint64_t n) { return n % 7 == 0 ? 8 : 2; }

jobjectID idOf(uint64_t n) { return reinterpret_cast<jobjectID>((n * 0x9E3779B97F4A7C15ull) | 8); }

void BM_ObjectTable(benchmark::State& state) {
  ClassProfilingSession registry(nullptr);
  ClassData point("demo.Point", nullptr);
  LiveHeapProfilingHelper::createPools();
  OptHashTable<jobjectID, HeapAllocItem> table(1000000, 0.75f);
  uint64_t next = 0;
  for (int i = 0; i < kLive; ++i, ++next) {
    table.put(LiveHeapProfilingHelper::getHeapAllocItem(idOf(next), 24, typeOf(next), &point, nullptr, false, 0));
  }
  // One churn round first, so that the blocks for the free list exist.
  uint64_t oldest = 0;
  auto churn = [&]() {
    for (int i = 0; i < kChurn; ++i, ++oldest, ++next) {
      (void)i;
      LiveHeapProfilingHelper::freeAllocItem(table.remove(idOf(oldest)));
      table.put(LiveHeapProfilingHelper::getHeapAllocItem(idOf(next), 24, typeOf(next), &point, nullptr, false, 0));
    }
  };
  churn();
  const long long before = allocationCount();
  long long records = 0;
  for (auto _ : state) {
    churn();
    records += kChurn;
  }
  state.counters["allocsPerRecord"] =
      benchmark::Counter(static_cast<double>(allocationCount() - before) / static_cast<double>(records));
  state.SetItemsProcessed(records);
  LiveHeapProfilingHelper::deletePools();
}
BENCHMARK(BM_ObjectTable)->Unit(benchmark::kMillisecond);

struct Record {
  ClassData* cls;
  void* node;
  unsigned int size;
};

void BM_UnorderedMapAnchor(benchmark::State& state) {
  ClassData point("demo.Point", nullptr);
  std::unordered_map<jobjectID, Record> map;
  map.reserve(1000000);
  uint64_t next = 0;
  for (int i = 0; i < kLive; ++i, ++next) map.emplace(idOf(next), Record{&point, nullptr, 24});
  uint64_t oldest = 0;
  long long records = 0;
  const long long before = allocationCount();
  for (auto _ : state) {
    for (int i = 0; i < kChurn; ++i, ++oldest, ++next) {
      map.erase(idOf(oldest));
      map.emplace(idOf(next), Record{&point, nullptr, 24});
    }
    records += kChurn;
  }
  // The same counter as the table's (a node per record here), as a report
  // with every run in one table needs.
  state.counters["allocsPerRecord"] =
      benchmark::Counter(static_cast<double>(allocationCount() - before) / static_cast<double>(records));
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_UnorderedMapAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

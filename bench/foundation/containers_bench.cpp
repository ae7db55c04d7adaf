// Put, get and remove of 1,000,000 identity keys: PointerHashMap and
// OptHashTable against std::unordered_map in the same run.
#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "shared/OptHashTable.h"
#include "shared/PointerHashMap.h"
#include "shared/TableInstancePool.h"

namespace {

// Times put, get and remove separately for five container wrappers that share one informal
// interface: putAll, get, remove and destroy. runPhase builds a new wrapper in each iteration,
// fills it first if the phase needs keys, and times that phase alone. All wrappers receive the
// same two key lists, one in address order for filling and one shuffled for look-ups and removals,
// so their figures can be set side by side.
const int kKeys = 1000000;

// Object addresses as a VM hands them out: 8-byte aligned, in allocation
// order, visited in a shuffled order for the look-ups.
const std::vector<void*>& keys() {
  static const std::vector<void*> values = [] {
    std::vector<void*> k(kKeys);
    for (int i = 0; i < kKeys; ++i) {
      // For i = 2 this gives 0x7F0000000030; steps of 24 keep the low three bits zero. No memory
      // stands behind these addresses, so a key must not be dereferenced.
      k[i] = reinterpret_cast<void*>(0x7F0000000000ULL + 24ULL * static_cast<unsigned>(i));
    }
    return k;
  }();
  return values;
}
const std::vector<void*>& shuffledKeys() {
  static const std::vector<void*> values = [] {
    std::vector<void*> k = keys();
    // The fixed seed gives each container the same visiting order.
    std::shuffle(k.begin(), k.end(), std::mt19937(42));
    return k;
  }();
  return values;
}

struct Record {
  Record() : key(nullptr), next(nullptr) {}
  void* getKey() const { return key; }
  void setKey(void* k) { key = k; }
  Record* getNext() const { return next; }
  void setNext(Record* r) { next = r; }
  void* key;
  Record* next;
};

enum Phase { kPut, kGet, kRemove };

// Times one phase over all keys; the other phases prepare and clean up.
template <class Container>
void runPhase(benchmark::State& state, Phase phase) {
  const std::vector<void*>& inOrder = keys();
  const std::vector<void*>& shuffled = shuffledKeys();
  for (auto _ : state) {
    state.PauseTiming();
    // Construction, including the reserve in StdMapReserved, stays outside the timing, while
    // growth during putAll counts in the put phase.
    Container container;
    if (phase != kPut) container.putAll(inOrder);
    state.ResumeTiming();
    switch (phase) {
      case kPut:
        container.putAll(inOrder);
        break;
      case kGet:
        for (void* k : shuffled) benchmark::DoNotOptimize(container.get(k));
        break;
      case kRemove:
        for (void* k : shuffled) benchmark::DoNotOptimize(container.remove(k));
        break;
    }
    state.PauseTiming();
    // The wrappers have no destructor that frees their map, so without this call each iteration
    // would leak a container.
    container.destroy();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// The agent's usual construction: 11 buckets, load factor 0.75, growing.
struct PointerMapGrowing {
  PointerHashMap<void, void*>* map = new PointerHashMap<void, void*>(11, 0.75f);
  void putAll(const std::vector<void*>& k) {
    for (void* key : k) map->put(key, key);
  }
  void* get(void* k) { return map->get(k); }
  void* remove(void* k) { return map->remove(k); }
  void destroy() { delete map; }
};

// A fixed-size map as the class registry builds its id maps.
struct PointerMapFixed {
  PointerHashMap<void, void*>* map = new PointerHashMap<void, void*>(1000000, 0.0f);
  void putAll(const std::vector<void*>& k) {
    for (void* key : k) map->put(key, key);
  }
  void* get(void* k) { return map->get(k); }
  void* remove(void* k) { return map->remove(k); }
  void destroy() { delete map; }
};

// The heap recording's live-object table with records from a block pool.
struct LiveObjectTable {
  OptHashTable<void*, Record>* table = new OptHashTable<void*, Record>(1000000, 0.75f);
  TableInstancePool<Record>* pool = new TableInstancePool<Record>();
  void putAll(const std::vector<void*>& k) {
    for (void* key : k) {
      Record* r = pool->getInstance();
      // put takes only the record, so the key must be in it beforehand.
      r->key = key;
      table->put(r);
    }
  }
  Record* get(void* k) { return table->get(k); }
  Record* remove(void* k) {
    Record* r = table->remove(k);
    // The hand-back is part of the timed removal. The pointer returned below serves only as a
    // result for DoNotOptimize and must not be used as a live record.
    pool->freeInstance(r);
    return r;
  }
  void destroy() {
    delete table;
    delete pool;
  }
};

struct StdMap {
  std::unordered_map<void*, void*>* map = new std::unordered_map<void*, void*>();
  void putAll(const std::vector<void*>& k) {
    for (void* key : k) (*map)[key] = key;
  }
  void* get(void* k) {
    auto it = map->find(k);
    return it == map->end() ? nullptr : it->second;
  }
  // erase returns the number of entries removed, here 1, cast to a pointer to fit the interface;
  // it is not an address.
  void* remove(void* k) { return reinterpret_cast<void*>(map->erase(k)); }
  void destroy() { delete map; }
};

struct StdMapReserved : StdMap {
  // The base's map member is initialized before this body runs, so it can be reserved here.
  StdMapReserved() { map->reserve(kKeys); }
};

// Pastes the wrapper's name into the function names, as in BM_StdMap_Put. The last line has no
// semicolon because the use supplies it.
#define CONTAINER_BENCHMARKS(Container)                                                       \
  void BM_##Container##_Put(benchmark::State& s) { runPhase<Container>(s, kPut); }           \
  void BM_##Container##_Get(benchmark::State& s) { runPhase<Container>(s, kGet); }           \
  void BM_##Container##_Remove(benchmark::State& s) { runPhase<Container>(s, kRemove); }     \
  BENCHMARK(BM_##Container##_Put)->Unit(benchmark::kMillisecond);                            \
  BENCHMARK(BM_##Container##_Get)->Unit(benchmark::kMillisecond);                            \
  BENCHMARK(BM_##Container##_Remove)->Unit(benchmark::kMillisecond)

CONTAINER_BENCHMARKS(PointerMapGrowing);
CONTAINER_BENCHMARKS(PointerMapFixed);
CONTAINER_BENCHMARKS(StdMap);
CONTAINER_BENCHMARKS(LiveObjectTable);
CONTAINER_BENCHMARKS(StdMapReserved);

}  // namespace

BENCHMARK_MAIN();

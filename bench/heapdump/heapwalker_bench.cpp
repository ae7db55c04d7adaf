// The heap walker's views on a merged allocation tree of 100,000 nodes over
// 10,000 methods, with figures for every node (the sites of 1,000,000
// objects, 10 per node): command 13 (the whole tree at the method level),
// command 53 (the hot spots) and command 21 kind 4 selecting the root's one
// child with its descendants (every node). The goal: each request under 100 ms; the
// answers go to a byte vector cleared before each request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "shared/ByteArrayDataReader.h"
#include "shared/CallStackTree.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/ClassData.h"
#include "shared/HeapProfilingHelper.h"
#include "shared/LiveHeapdump.h"
#include "shared/MethodDesc.h"
#include "shared/ProfilingSession.h"

namespace {

const int kNodes = 100000;
const int kFanOut = 4;
const int kMethods = 10000;
const unsigned int kObjectsPerNode = 10;

class Request {
 public:
  void u1(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void u2(uint16_t v) { be(v, 2); }
  void u4(uint32_t v) { be(v, 4); }
  void s8(int64_t v) { be(static_cast<uint64_t>(v), 8); }
  void id(const void* p) {
    char b[sizeof(p)];
    std::memcpy(b, &p, sizeof(p));
    bytes.insert(bytes.end(), b, b + sizeof(p));
  }
  std::vector<char> bytes;

 private:
  void be(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  }
};

struct Walker {
  ProfilingSession session;
  LiveHeapdump part{&session};
  ClassData owner{"bench.Walker", ClassData::KIND_ORDINARY};
  std::vector<MethodDesc*> methods;
  InstancePool<CallStackTree> sourcePool;
  CallStackTree* source = HeapProfilingHelper::freshRoot(&sourcePool);
  Request figures;
  MethodDesc* top = nullptr;  // the method of the root's one child

  Walker() {
    for (int i = 0; i < kMethods; ++i) {
      const std::string name = "m" + std::to_string(i);
      methods.push_back(new MethodDesc(&owner, name.c_str(), static_cast<int>(name.size()), "()V", 3, nullptr, nullptr));
    }
    // A thread's allocation stacks, breadth first; each node is mapped into
    // the merged tree as an allocation at it would be.
    std::vector<CallStackTree*> nodes{source->addChild(methods[0], 0, &sourcePool)};
    uint32_t x = 12345;
    for (size_t k = 0; nodes.size() < static_cast<size_t>(kNodes); ++k) {
      for (int c = 0; c < kFanOut && nodes.size() < static_cast<size_t>(kNodes); ++c) {
        x = x * 1664525u + 1013904223u;
        MethodDesc* m = methods[(x >> 8) % kMethods];
        if (nodes[k]->getChild(m, 0) != nullptr) continue;
        nodes.push_back(nodes[k]->addChild(m, 0, &sourcePool));
      }
    }
    top = methods[0];
    figures.u4(static_cast<uint32_t>(nodes.size()));
    for (CallStackTree* node : nodes) {
      CallStackTree* merged = part.mergeAllocationBacktrace(nullptr, node, -1, false);
      figures.id(merged);
      figures.s8(24 * kObjectsPerNode);
      figures.u4(kObjectsPerNode);
    }
  }
  ~Walker() {
    HeapProfilingHelper::recycleTree(source, &sourcePool);
    for (MethodDesc* m : methods) delete m;
  }

  // u4 level 0, u4 unlimited levels, u4 per mille 0, no old tree, no selection.
  std::vector<char> treeRequest() const {
    Request r;
    r.bytes = figures.bytes;
    r.u4(0);
    r.u4(10000);
    r.u4(0);
    r.u1(0);
    r.u2(0);
    return r.bytes;
  }
  // u4 level 0, filter off.
  std::vector<char> hotspotRequest() const {
    Request r;
    r.bytes = figures.bytes;
    r.u4(0);
    r.u1(0);
    return r.bytes;
  }
  // Kind 4 at level 0: one selection with descendants, the path to the root's child.
  std::vector<char> selectionRequest() const {
    Request r;
    r.u1(4);
    r.u4(0);
    r.u2(1);
    r.u1(1);
    r.u2(1);
    r.id(top);
    r.u2(0);
    return r.bytes;
  }
};

Walker& walker() {
  static Walker w;
  return w;
}

template <class Handler>
void serve(benchmark::State& state, const std::vector<char>& payload, Handler handler) {
  CharVectorDataWriter out(nullptr, nullptr);
  for (auto _ : state) {
    out.clear();
    ByteArrayDataReader in(payload.data(), static_cast<int>(payload.size()));
    handler(&out, &in);
    out.flush();
    benchmark::DoNotOptimize(out.getBytes().data());
  }
  state.counters["answerBytes"] = static_cast<double>(out.getBytes().size());
}

void BM_HeapWalkerTree(benchmark::State& state) {
  Walker& w = walker();
  serve(state, w.treeRequest(),
        [&w](DataWriter* out, DataReader* in) { w.part.handleCmdHeapDumpDataAllocations(out, in); });
}
BENCHMARK(BM_HeapWalkerTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeapWalkerHotspots(benchmark::State& state) {
  Walker& w = walker();
  serve(state, w.hotspotRequest(),
        [&w](DataWriter* out, DataReader* in) { w.part.handleCmdHeapDumpDataAllocationHotspots(out, in); });
}
BENCHMARK(BM_HeapWalkerHotspots)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeapWalkerSelectAll(benchmark::State& state) {
  Walker& w = walker();
  serve(state, w.selectionRequest(),
        [&w](DataWriter* out, DataReader* in) { w.part.handleCmdHeapDumpCreateDataSet(out, in); });
}
BENCHMARK(BM_HeapWalkerSelectAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Command 41 of the CPU part on 16 threads whose trees merge into 1,000,000
// nodes (each thread 62,500 nodes of its own below a top-level method, four
// children per node, eight levels deep): the whole tree with the merge
// rebuilt, the whole tree from the merge kept, and a first view of three
// levels. Bytes per request are reported as a counter; the answer goes to a
// writer that only counts.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "shared/ByteArrayDataReader.h"
#include "shared/ClassData.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataWriter.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"
#include "shared/ThreadManager.h"

#include "CountingWriter.h"

namespace {

const int kThreads = 16;
const int kNodesPerThread = 62500;
const int kFanOut = 4;

// Everything one run needs, built once: the session, the methods and the
// thread records with their trees.
struct Fixture {
  Fixture() : owner("bench.Tree", ClassData::KIND_ORDINARY), cpu(&session) {
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 2;
    config->timeType = 1;
    session.setSessionConfig(config);
    for (int i = 0; i < kFanOut + kThreads; ++i) {
      const std::string name = "m" + std::to_string(i);
      methods.emplace_back(
          new MethodDesc(&owner, name.c_str(), static_cast<int>(name.size()), "()V", 3, nullptr, nullptr));
    }
    cpu.setNoCpuData(false);
    for (int t = 0; t < kThreads; ++t) {
      ThreadManager* thread = new ThreadManager();
      CallStackTree* root = thread->getCallStackTree(false, false);
      // Breadth first: node k's children are the next four nodes made.
      std::vector<CallStackTree*> nodes{root->addChild(methods[kFanOut + t].get(), 0, thread->getNodePool())};
      for (size_t k = 0; nodes.size() < static_cast<size_t>(kNodesPerThread); ++k) {
        for (int c = 0; c < kFanOut && nodes.size() < static_cast<size_t>(kNodesPerThread); ++c) {
          nodes.push_back(nodes[k]->addChild(methods[c].get(), 0, thread->getNodePool()));
        }
      }
      for (CallStackTree* node : nodes) node->countAndAdd(1 + static_cast<unsigned int>(node->getLineNumber()), true);
      cpu.addThreadManager(thread);
    }
  }

  // The request: u1 regenerate, u4 level 0, no threads, no expanded tree, no
  // selection, no call site, mode 1, then the levels and per mille 0.
  static std::vector<char> request(bool regenerate, int maxLevels) {
    std::vector<char> bytes{static_cast<char>(regenerate ? 1 : 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(maxLevels >> shift));
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    return bytes;
  }

  long long run(bool regenerate, int maxLevels) {
    const std::vector<char> payload = request(regenerate, maxLevels);
    ByteArrayDataReader in(payload.data(), static_cast<int>(payload.size()));
    CountingWriter out;
    cpu.handleCmdInvocationTreeUpdate(&out, &in);
    out.flush();
    return out.bytes;
  }

  LiveProfilingSession session;
  ClassData owner;
  std::vector<std::unique_ptr<MethodDesc>> methods;
  CpuProfilingSession cpu;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // kept for the process: the records are large
  return *f;
}

void BM_InvocationTree(benchmark::State& state) {
  const bool regenerate = state.range(0) != 0;
  const int maxLevels = static_cast<int>(state.range(1));
  Fixture& f = fixture();
  f.run(true, maxLevels);  // the merge exists before the first timed request
  long long bytes = 0;
  for (auto _ : state) bytes = f.run(regenerate, maxLevels);
  state.counters["bytes_per_request"] = static_cast<double>(bytes);
  state.counters["merged_nodes"] = kThreads * kNodesPerThread;
}
BENCHMARK(BM_InvocationTree)
    ->ArgNames({"regenerate", "max_levels"})
    ->Args({1, 10000})
    ->Args({0, 10000})
    ->Args({1, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

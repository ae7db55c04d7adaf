// One method entry and exit recorded by a thread recorder (full
// instrumentation, elapsed time, the real agent clock) with 10, 100 and 1000
// frames on the stack, with the callee the oldest of 512 siblings, and on 1,
// 4 and 16 threads at once, each with its own recorder. The entry finds its
// call site already made, as in steady recording.
//
// The floor is the work no recorder can skip: two agent-clock reads (entry
// and exit) and one child look-up at a node with a single child, measured in
// the same binary on the same number of threads.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/InstancePool.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/RecordingClock.h"
#include "shared/SessionConfig.h"

namespace {

constexpr int kSiblings = 512;

// One session with full instrumentation and elapsed time for every thread of
// every benchmark; made once, before the first thread records.
LiveProfilingSession& sharedSession() {
  static LiveProfilingSession* session = [] {
    LiveProfilingSession* made = new LiveProfilingSession();
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 2;
    config->timeType = 1;
    made->setSessionConfig(config);
    return made;
  }();
  return *session;
}

// The methods of one benchmark thread: the frames below the measured call,
// the callee and its siblings.
class Workload {
 public:
  explicit Workload(int count) : _owner("bench.Workload", ClassData::KIND_ORDINARY) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "m" + std::to_string(i);
      _methods.emplace_back(
          new MethodDesc(&_owner, name.c_str(), static_cast<int>(name.size()), "()V", 3, nullptr, nullptr));
    }
  }
  MethodDesc* method(int i) { return _methods[static_cast<size_t>(i)].get(); }

 private:
  ClassData _owner;
  std::vector<std::unique_ptr<MethodDesc>> _methods;
};

// depth frames with the measured one on top; with siblings, its caller
// first made it and then kSiblings - 1 other children, so that it is the
// oldest of kSiblings.
void entryExitPair(benchmark::State& state, int depth, bool siblings) {
  const int others = siblings ? kSiblings - 1 : 0;
  Workload methods(depth + others);
  std::unique_ptr<LiveThreadManager> thread(new LiveThreadManager(&sharedSession(), nullptr, nullptr));
  thread->setInstrumentationRecord(true);
  for (int i = 0; i + 1 < depth; ++i) thread->methodEntry(nullptr, methods.method(i), 0, 0, false, true);
  MethodDesc* leaf = methods.method(depth - 1);
  thread->methodEntry(nullptr, leaf, 0, 0, false, true);
  thread->methodExit(nullptr, leaf, 0, true);
  for (int i = 0; i < others; ++i) {
    MethodDesc* sibling = methods.method(depth + i);
    thread->methodEntry(nullptr, sibling, 0, 0, false, true);
    thread->methodExit(nullptr, sibling, 0, true);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(thread->methodEntry(nullptr, leaf, 0, 0, false, true));
    benchmark::DoNotOptimize(thread->methodExit(nullptr, leaf, 0, true));
  }
  if (thread->getDepth() != depth - 1) state.SkipWithError("the frame stack drifted");
  thread.reset();
}

void BM_EntryExitPair(benchmark::State& state) { entryExitPair(state, static_cast<int>(state.range(0)), false); }
BENCHMARK(BM_EntryExitPair)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_EntryExitPair)->Arg(10)->Threads(4)->Threads(16);

void BM_EntryExitPairOldestOf512(benchmark::State& state) { entryExitPair(state, 10, true); }
BENCHMARK(BM_EntryExitPairOldestOf512);

void BM_Floor(benchmark::State& state) {
  Workload methods(1);
  InstancePool<CallStackTree> pool;
  CallStackTree* root = pool.getInstance();
  root->initialize(nullptr, nullptr, nullptr, 0);
  root->addChild(methods.method(0), 0, &pool);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RecordingClock::now());
    benchmark::DoNotOptimize(root->getChild(methods.method(0), 0));
    benchmark::DoNotOptimize(RecordingClock::now());
  }
  root->freeAll(&pool);
}
BENCHMARK(BM_Floor);
BENCHMARK(BM_Floor)->Threads(4)->Threads(16);

}  // namespace

BENCHMARK_MAIN();

// One method entry and exit recorded by a thread recorder (full
// instrumentation, elapsed time, the real agent clock) with 10 and 100 frames
// on the stack, against an empty loop in the same run. The entry finds its
// call site already made, as in steady recording.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "shared/ClassData.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

namespace {

void BM_EmptyLoop(benchmark::State& state) {
  long long counter = 0;
  for (auto _ : state) {
    ++counter;
    benchmark::DoNotOptimize(counter);
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_EntryExitPair(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  LiveProfilingSession session;
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = 2;
  config->timeType = 1;
  session.setSessionConfig(config);
  ClassData owner("bench.Workload", ClassData::KIND_ORDINARY);
  std::vector<std::unique_ptr<MethodDesc>> methods;
  for (int i = 0; i < depth; ++i) {
    const std::string name = "m" + std::to_string(i);
    methods.emplace_back(new MethodDesc(&owner, name.c_str(), static_cast<int>(name.size()), "()V", 3, nullptr,
                                        nullptr));
  }
  std::unique_ptr<LiveThreadManager> thread(new LiveThreadManager(&session, nullptr, nullptr));
  thread->setInstrumentationRecord(true);
  // depth - 1 frames below the measured call, which is frame `depth`.
  for (int i = 0; i + 1 < depth; ++i) thread->methodEntry(nullptr, methods[i].get(), 0, 0, false, true);
  MethodDesc* leaf = methods[depth - 1].get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(thread->methodEntry(nullptr, leaf, 0, 0, false, true));
    benchmark::DoNotOptimize(thread->methodExit(nullptr, leaf, 0, true));
  }
  if (thread->getDepth() != depth - 1) state.SkipWithError("the frame stack drifted");
  thread.reset();
}
BENCHMARK(BM_EntryExitPair)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();

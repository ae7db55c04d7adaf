// The registry's paths that run at event rate or per answer: resolving a
// known method id (every method event), the class filter decision (every
// class and filter change) and writing description lists.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/CharVectorDataWriter.h"
#include "shared/ClassData.h"
#include "shared/ClassProfilingHelper.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

namespace {

class BenchSession : public LiveProfilingSession {
 public:
  LiveClassProfilingSession* installClassPart() {
    LiveClassProfilingSession* part = new LiveClassProfilingSession(this, nullptr);
    _classProfilingSession = part;
    return part;
  }
};

jmethodID idOf(uintptr_t n) { return reinterpret_cast<jmethodID>(0x7f0000000000ULL + n * 8); }

// A hit in the method-id map: one lookup, no lock.
void BM_ResolveKnownMethodId(benchmark::State& state) {
  BenchSession session;
  session.setSessionConfig(new SessionConfig());
  LiveClassProfilingSession* registry = session.installClassPart();
  const int count = static_cast<int>(state.range(0));
  ClassData* owner = LiveClassProfilingHelper::getLoadedClassData("bench/Owner", true, nullptr);
  for (int i = 0; i < count; ++i) {
    MethodDesc* m = new MethodDesc(owner, "m", 1, "()V", 3, registry, owner->className);
    registry->addMethodDesc(m, nullptr);
    LiveClassProfilingHelper::_methodIdToMethodDesc->put(idOf(static_cast<uintptr_t>(i)), m);
  }
  // A fixed stride through the ids without a division in the loop, which
  // would cost more than the look-up it steps.
  const uintptr_t stride = 7919 % static_cast<uintptr_t>(count);
  uintptr_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry->getMethodDesc(idOf(n), nullptr, true));
    n += stride;
    if (n >= static_cast<uintptr_t>(count)) n -= static_cast<uintptr_t>(count);
  }
}
BENCHMARK(BM_ResolveKnownMethodId)->Arg(1000)->Arg(100000)->Arg(1000000);

// The user-filter decision over a list of prefix filters.
void BM_FilterDecision(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < state.range(0); ++i) texts.push_back("com.vendor" + std::to_string(i) + ".");
  texts.push_back("-com.vendor3.api.");
  std::vector<char*> filters;
  for (std::string& t : texts) filters.push_back(&t[0]);
  const char* names[] = {"com.vendor3.api.Client", "org.acme.shop.Order", "com.vendor17.Impl"};
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ClassProfilingHelper::isFilteredClassName(
        names[i++ % 3], filters.data(), static_cast<int>(filters.size()), '.', false, false));
  }
}
BENCHMARK(BM_FilterDecision)->Arg(5)->Arg(50);

// Writing the full method and class lists of a registry.
void BM_WriteDescriptions(benchmark::State& state) {
  BenchSession session;
  session.setSessionConfig(new SessionConfig());
  LiveClassProfilingSession* registry = session.installClassPart();
  for (int c = 0; c < state.range(0); ++c) {
    const std::string name = "bench/pkg" + std::to_string(c % 20) + "/Class" + std::to_string(c);
    ClassData* cls = LiveClassProfilingHelper::getLoadedClassData(name.c_str(), true, nullptr);
    for (int m = 0; m < 10; ++m) {
      registry->addMethodDesc(new MethodDesc(cls, "method", 6, "(ILjava/lang/String;)V", 22, registry,
                                             cls->className), nullptr);
    }
  }
  CharVectorDataWriter writer(nullptr, nullptr);
  size_t bytes = 0;
  for (auto _ : state) {
    writer.clear();
    registry->writeMethodDescriptions(&writer, false, false);
    registry->writeClassDescriptions(&writer, false);
    writer.flush();
    bytes += writer.getBytes().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteDescriptions)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();

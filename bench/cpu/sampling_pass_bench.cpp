// One sampling pass over 16 and 256 threads whose stacks are 64 frames deep,
// through the benchmark's own profiling interface, whose GetCallTrace copies
// prepared frames; the thread states are read as with thread profiling on.
// Two cases: unchanged stacks, and every stack's top two frames changing at
// each pass (two exits and two entries per thread). The anchor, in the same
// run: copying those stacks once, as the traces alone cost.
//
// Targets: a pass with unchanged stacks within 3 times the anchor, one with
// changing tops within 8 times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/jvmpi.h"
#include "shared/ClassData.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

namespace {

const int DEPTH = 64;
const int TOP_VARIANTS = 2;  // the two alternatives of the top two frames

jmethodID idOf(uintptr_t n) { return reinterpret_cast<jmethodID>(0x7f0000000000ULL + n * 8); }
JNIEnv* handleOf(size_t thread) { return reinterpret_cast<JNIEnv*>(0x10000 + thread * 16); }
size_t threadOf(JNIEnv* handle) { return (reinterpret_cast<uintptr_t>(handle) - 0x10000) / 16; }

// The prepared stacks, innermost first, one per thread; each pass of the
// changing case picks the other top.
struct PreparedStacks {
  std::vector<std::vector<JVMPI_CallFrame>> frames[TOP_VARIANTS];
  int variant = 0;
};
PreparedStacks s_stacks;

void JNICALL getCallTrace(JVMPI_CallTrace* trace, jint depth) {
  const std::vector<JVMPI_CallFrame>& frames = s_stacks.frames[s_stacks.variant][threadOf(trace->env_id)];
  const jint n = static_cast<jint>(frames.size()) < depth ? static_cast<jint>(frames.size()) : depth;
  std::memcpy(trace->frames, frames.data(), sizeof(JVMPI_CallFrame) * static_cast<size_t>(n));
  trace->num_frames = n;
}
jint JNICALL threadStatus(JNIEnv*) { return JVMPI_THREAD_RUNNABLE; }
jboolean JNICALL hasRun(JNIEnv*) { return JNI_TRUE; }
void JNICALL threadCall(JNIEnv*) {}
void JNICALL noCall() {}
jlong JNICALL cpuTime() { return 0; }

class BenchSession : public LiveProfilingSession {
 public:
  explicit BenchSession(size_t threads) {
    SessionConfig* config = new SessionConfig();
    config->instrumentationType = 3;
    config->timeType = 1;
    setSessionConfig(config);
    _classProfilingSession = new LiveClassProfilingSession(this, nullptr);
    _cpuProfilingSession = new LiveCpuProfilingSession(this);
    _samplerSession = new LiveSamplerSession(this, 5);
    ClassData* owner = LiveClassProfilingHelper::getLoadedClassData("bench/Stack", true, nullptr);
    LiveClassProfilingSession* classes = getLiveClassProfilingSession();
    // Every VM has loaded Thread.sleep, which the sampler tests each top against.
    ClassData* thread = LiveClassProfilingHelper::getLoadedClassData("java/lang/Thread", true, nullptr);
    classes->addMethodDesc(new MethodDesc(thread, "sleep", 5, "(J)V", 4, classes, thread->className), nullptr);
    for (uintptr_t i = 0; i < DEPTH + 2; ++i) {
      const std::string name = "m" + std::to_string(i);
      MethodDesc* m = new MethodDesc(owner, name.c_str(), static_cast<int>(name.size()), "()V", 3, classes,
                                     owner->className);
      classes->addMethodDesc(m, nullptr);
      LiveClassProfilingHelper::_methodIdToMethodDesc->put(idOf(i), m);
    }
    for (size_t t = 0; t < threads; ++t) {
      LiveThreadManager* recorder = new LiveThreadManager(this, handleOf(t), handleOf(t));
      getLiveCpuProfilingSession()->addThreadManager(recorder);
      const std::string name = "worker-" + std::to_string(t);
      LiveCpuProfilingHelper::prepareThread(nullptr, nullptr, recorder, name.c_str(), "main");
    }
  }
  LiveSamplerSession* sampler() { return getLiveSamplerSession(); }
};

// Stacks of DEPTH frames; the top two frames of variant 1 are other methods.
void prepareStacks(size_t threads) {
  for (int v = 0; v < TOP_VARIANTS; ++v) {
    s_stacks.frames[v].assign(threads, std::vector<JVMPI_CallFrame>(DEPTH));
    for (size_t t = 0; t < threads; ++t) {
      for (int i = 0; i < DEPTH; ++i) {
        JVMPI_CallFrame& f = s_stacks.frames[v][t][static_cast<size_t>(i)];
        f.lineno = 10 + i;
        f.method_id = idOf(static_cast<uintptr_t>(DEPTH - 1 - i));
      }
      if (v == 1) {
        s_stacks.frames[v][t][0].method_id = idOf(DEPTH);
        s_stacks.frames[v][t][1].method_id = idOf(DEPTH + 1);
      }
    }
  }
  s_stacks.variant = 0;
}

JVMPI_Interface benchInterface() {
  JVMPI_Interface jvmpi{};
  jvmpi.GetCallTrace = &getCallTrace;
  jvmpi.GetThreadStatus = &threadStatus;
  jvmpi.ThreadHasRun = &hasRun;
  jvmpi.SuspendThread = &threadCall;
  jvmpi.ResumeThread = &threadCall;
  jvmpi.DisableGC = &noCall;
  jvmpi.EnableGC = &noCall;
  jvmpi.GetCurrentThreadCpuTime = &cpuTime;
  return jvmpi;
}

void samplingPass(benchmark::State& state, bool changingTops) {
  const size_t threads = static_cast<size_t>(state.range(0));
  prepareStacks(threads);
  JVMPI_Interface jvmpi = benchInterface();
  JVMPI_Interface* previous = g_profilingInterface;
  g_profilingInterface = &jvmpi;
  LiveProfiling::threadProfiling = true;
  {
    BenchSession session(threads);
    if (LiveClassProfilingHelper::sleepMethodDesc == nullptr) state.SkipWithError("Thread.sleep is not known");
    session.sampler()->setRecordTimes(true);
    // Every node exists before the timing starts, as in steady sampling.
    for (int warm = 0; warm < 2 * TOP_VARIANTS; ++warm) {
      if (changingTops) s_stacks.variant = warm % TOP_VARIANTS;
      session.sampler()->doThreadStatusSampling(nullptr);
    }
    for (auto _ : state) {
      if (changingTops) s_stacks.variant = 1 - s_stacks.variant;
      session.sampler()->doThreadStatusSampling(nullptr);
    }
    ThreadManager* first = session.getLiveCpuProfilingSession()->getThreadManagers()[0];
    if (static_cast<LiveThreadManager*>(first)->getDepth() != DEPTH) {
      state.SkipWithError("the sampled stack is not the prepared one");
    }
  }
  g_profilingInterface = previous;
  state.counters["threads"] = static_cast<double>(threads);
}

void BM_PassUnchangedStacks(benchmark::State& state) { samplingPass(state, false); }
BENCHMARK(BM_PassUnchangedStacks)->Arg(16)->Arg(256);

void BM_PassChangingTops(benchmark::State& state) { samplingPass(state, true); }
BENCHMARK(BM_PassChangingTops)->Arg(16)->Arg(256);

// The anchor: the stacks copied once per pass, as GetCallTrace does.
void BM_CopyStacks(benchmark::State& state) {
  const size_t threads = static_cast<size_t>(state.range(0));
  prepareStacks(threads);
  std::vector<std::vector<JVMPI_CallFrame>> into(threads, std::vector<JVMPI_CallFrame>(DEPTH));
  for (auto _ : state) {
    for (size_t t = 0; t < threads; ++t) {
      JVMPI_CallTrace trace{handleOf(t), 0, into[t].data()};
      getCallTrace(&trace, 1000);
      benchmark::DoNotOptimize(trace.num_frames);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyStacks)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();

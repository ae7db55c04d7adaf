#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "JdkClasses.h"
#include "OfflineInstrumentation.h"
#include "RoundTrip.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

// The driver over every readable class of the JDK image (JdkClasses.h) with
// every method selected, timed in the same run as the anchor: reading each
// class in two stages and writing it back, which is what any rewrite costs
// at least. Counter "ratio" is driver time over anchor time; goal: at most 3.
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void anchorPass(const benchcorpus::Corpus& c) {
  for (const std::vector<unsigned char>& bytes : c.classes) {
    dravencor::ClassFile* cf = roundtrip::readInTwoStages(bytes.data(), static_cast<int>(bytes.size()));
    char* out = nullptr;
    int length = dravencor::ClassFileWriter::writeToByteArray(&out, cf);
    benchmark::DoNotOptimize(length);
    delete[] out;
    cf->freeInstance();
  }
}

void driverPass(const benchcorpus::Corpus& c) {
  for (const std::vector<unsigned char>& bytes : c.classes) {
    unsigned char* out = nullptr;
    int length = 0;
    offline::instrument(bytes.data(), static_cast<int>(bytes.size()), &out, &length);
    benchmark::DoNotOptimize(length);
    delete[] out;
  }
}

void BM_DriverAgainstTwoStageReadAndWrite(benchmark::State& state) {
  const benchcorpus::Corpus& c = benchcorpus::jdkClasses();
  static bool started = false;
  if (!started) {
    offline::startSession(nullptr, nullptr);
    started = true;
  }
  double anchor = 0;
  double driver = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    anchorPass(c);
    Clock::time_point t1 = Clock::now();
    driverPass(c);
    Clock::time_point t2 = Clock::now();
    anchor += seconds(t1 - t0);
    driver += seconds(t2 - t1);
    state.SetIterationTime(seconds(t2 - t1));
  }
  state.counters["classes"] = static_cast<double>(c.classes.size());
  state.counters["anchor_ms"] = anchor * 1000.0 / static_cast<double>(state.iterations());
  state.counters["driver_ms"] = driver * 1000.0 / static_cast<double>(state.iterations());
  state.counters["ratio"] = anchor > 0 ? driver / anchor : 0;
}
BENCHMARK(BM_DriverAgainstTwoStageReadAndWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

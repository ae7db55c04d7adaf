#include <benchmark/benchmark.h>

#include <vector>

#include "JdkClasses.h"
#include "RoundTrip.h"
#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

// Throughput over every readable class of the JDK image (see JdkClasses.h).
// Bytes per second count each class's bytes once per pass.
namespace {

using dravencor::ClassFile;
using dravencor::ClassFileReader;
using dravencor::ClassFileWriter;

using benchcorpus::Corpus;

const Corpus& corpus() { return benchcorpus::jdkClasses(); }

void setCounters(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.bytes);
  state.counters["classes"] = static_cast<double>(c.classes.size());
}

// What a rewritten class costs: head and light pass, tail, write.
void BM_TwoStageReadAndWrite(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::vector<unsigned char>& bytes : c.classes) {
      ClassFile* cf = roundtrip::readInTwoStages(bytes.data(), static_cast<int>(bytes.size()));
      char* out = nullptr;
      int length = ClassFileWriter::writeToByteArray(&out, cf);
      benchmark::DoNotOptimize(length);
      delete[] out;
      cf->freeInstance();
    }
  }
  setCounters(state, c);
}
BENCHMARK(BM_TwoStageReadAndWrite)->Unit(benchmark::kMillisecond);

// What every loaded class costs: the head and the light pass.
void BM_HeadAndLightPass(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::vector<unsigned char>& bytes : c.classes) {
      int head = 0;
      ClassFile* cf = ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                         &head, true, false, nullptr);
      benchmark::DoNotOptimize(head);
      cf->freeInstance();
    }
  }
  setCounters(state, c);
}
BENCHMARK(BM_HeadAndLightPass)->Unit(benchmark::kMillisecond);

// A whole class read in one call, not written.
void BM_FullRead(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::vector<unsigned char>& bytes : c.classes) {
      ClassFile* cf = ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                         nullptr, true, true, nullptr);
      benchmark::DoNotOptimize(cf);
      cf->freeInstance();
    }
  }
  setCounters(state, c);
}
BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

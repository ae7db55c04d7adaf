#include <benchmark/benchmark.h>

#include <vector>

#include "JdkClasses.h"
#include "NopInsertion.h"
#include "RoundTrip.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

// The bytecode side over every readable class of the JDK image (see
// JdkClasses.h): decoding and encoding every method's code, and the whole
// rewrite of insert-nops. Bytes per second count each class's bytes once
// per pass.
namespace {

using benchcorpus::Corpus;
using dravencor::ClassFile;
using dravencor::ClassFileWriter;

void setCounters(benchmark::State& state, const Corpus& c, int methods) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.bytes);
  state.counters["classes"] = static_cast<double>(c.classes.size());
  state.counters["methods"] = static_cast<double>(methods);
}

// Reading in two stages, then every code array into instructions and back.
void BM_DecodeAndEncodeCode(benchmark::State& state) {
  const Corpus& c = benchcorpus::jdkClasses();
  int methods = 0;
  for (auto _ : state) {
    roundtrip::CodeTally tally;
    for (const std::vector<unsigned char>& bytes : c.classes) {
      ClassFile* cf = roundtrip::readInTwoStages(bytes.data(), static_cast<int>(bytes.size()));
      roundtrip::roundTripCode(cf, &tally);
      cf->freeInstance();
    }
    methods = tally.arrays;
    benchmark::DoNotOptimize(tally.identical);
  }
  setCounters(state, c, methods);
}
BENCHMARK(BM_DecodeAndEncodeCode)->Unit(benchmark::kMillisecond);

// Reading, a pair inserted before every instruction of every method with
// all tables and frames remapped, and writing the class.
void BM_InsertNopsAndWrite(benchmark::State& state) {
  const Corpus& c = benchcorpus::jdkClasses();
  int methods = 0;
  for (auto _ : state) {
    nops::Tally tally;
    for (const std::vector<unsigned char>& bytes : c.classes) {
      ClassFile* cf = roundtrip::readInTwoStages(bytes.data(), static_cast<int>(bytes.size()));
      nops::insertNops(cf, false, &tally);
      char* out = nullptr;
      int length = ClassFileWriter::writeToByteArray(&out, cf);
      benchmark::DoNotOptimize(length);
      delete[] out;
      cf->freeInstance();
    }
    methods = tally.rewritten;
  }
  setCounters(state, c, methods);
}
BENCHMARK(BM_InsertNopsAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "RoundTrip.h"
#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

// Throughput over every readable class of the JDK image (or of the directory
// named by KELMORANT_CLASS_CORPUS), held in memory so that only the library
// is measured. Bytes per second count each class's bytes once per pass.
namespace {

using dravencor::ClassFile;
using dravencor::ClassFileReader;
using dravencor::ClassFileWriter;

struct Corpus {
  std::vector<std::vector<unsigned char>> classes;
  int64_t bytes = 0;
};

const Corpus& corpus() {
  static Corpus* loaded = [] {
    Corpus* c = new Corpus();
    std::string dir;
    bool extracted = false;
    const char* given = std::getenv("KELMORANT_CLASS_CORPUS");
    if (given != nullptr) {
      dir = given;
    } else if (classcorpus::extractJdkImage(KELMORANT_JIMAGE, KELMORANT_JDK_MODULES, &dir)) {
      extracted = true;
    } else {
      std::fprintf(stderr, "cannot extract the JDK image\n");
      std::exit(1);
    }
    std::vector<std::string> paths;
    classcorpus::listClassFiles(dir, &paths);
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> written;
    for (const std::string& path : paths) {
      if (!classcorpus::readFile(path, &bytes)) continue;
      // Only classes the library reads (the module descriptors are not).
      if (roundtrip::roundTrip(bytes, &written) != roundtrip::Outcome::IDENTICAL) continue;
      c->bytes += static_cast<int64_t>(bytes.size());
      c->classes.push_back(bytes);
    }
    if (extracted) classcorpus::removeTree(dir);
    return c;
  }();
  return *loaded;
}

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

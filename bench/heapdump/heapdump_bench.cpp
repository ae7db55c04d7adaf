// The rewrite of a level-2 heap-dump buffer into the agent's heap-dump file
// (BM_RewriteLevelTwoBuffer) against its floor in the same run
// (BM_CopyAndWriteFloor): one memcpy of the buffer plus writing as many
// bytes to a file in the same folder. Half the buffer's bytes are instances
// of 16 to 64 bytes of field values, all with allocation records; half are
// int arrays of 100 to 100,000 elements. The goal: the rewrite takes at
// most 2.5 times the floor. KELMORANT_BENCH_DUMP_MIB sets the buffer's size
// (default 256). Counter "nsPerRecord": time per record of the buffer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/FileDataWriter.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveHeapProfilingHelper.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveHeapdump.h"
#include "shared/ProfilingSession.h"

namespace {

// Builds one synthetic dump in memory and times two ways of getting it into a file. Dump's
// constructor fills the buffer together with the class map and object table entries that belong to
// its records, and dump() keeps that single instance for both benchmarks. One passes the buffer
// through parseHeapDump into a FileDataWriter, the other copies and writes the raw bytes. Both end
// in report with the same byte and record counts, so their results compare directly.
size_t bufferBytes() {
  const char* mib = std::getenv("KELMORANT_BENCH_DUMP_MIB");
  const long value = mib != nullptr ? std::strtol(mib, nullptr, 10) : 256;
  // Text without a leading number parses as 0 and, like a negative value, falls back to 256. The
  // shift turns MiB into bytes: 256 becomes 268,435,456.
  return static_cast<size_t>(value > 0 ? value : 256) << 20;
}

std::string folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

class Buffer {
 public:
  void u1(uint8_t v) { bytes.push_back(v); }
  void u4(uint32_t v) {
    // Highest byte first: 100 becomes 00 00 00 64 in hex. id below keeps the machine's own byte
    // order instead.
    for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void id(uint64_t v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    bytes.insert(bytes.end(), b, b + 8);
  }
  void fill(size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(seed + i * 31));
  }
  std::vector<uint8_t> bytes;
};

struct Dump {
  // Declared ahead of heap and part, which take its address: members are built in this order and
  // destroyed in reverse.
  ProfilingSession session;
  ClassProfilingSession registry{nullptr};
  LiveHeapProfilingSession heap{&session};
  LiveHeapdump part{&session};
  ClassData cls{"bench.Item", nullptr};
  Buffer buffer;
  long long records = 0;

  Dump() {
    const uint64_t classId = 0x7000000010ull;
    LiveClassProfilingHelper::_classIdToClassData->put(reinterpret_cast<jobjectID>(classId), &cls);
    CallStackTree* site = part.mergeAllocationBacktrace(nullptr, nullptr, -1, false);
    const size_t total = bufferBytes();
    // The largest record is an array of 1 + 8 + 4 + 1 + 400,000 = 400,014 bytes. It may start one
    // byte short of total, so this margin rules out a reallocation.
    buffer.bytes.reserve(total + 400100);
    uint64_t next = 0x5100000000ull;
    uint32_t x = 12345;
    auto random = [&x](uint32_t low, uint32_t high) {
      x = x * 1664525u + 1013904223u;
      // Both bounds are included: random(16, 64) takes the remainder by 49, which is 0 to 48, and
      // adds 16. The fixed start value of x makes the sizes the same in each run.
      return low + (x >> 8) % (high - low + 1);
    };
    size_t instanceBytes = 0, arrayBytes = 0;
    while (instanceBytes + arrayBytes < total) {
      const size_t before = buffer.bytes.size();
      const uint64_t id = next;
      next += 0x10;
      // Balances by bytes, not by number of records: after an array of up to 400,014 bytes,
      // instances of 37 to 85 bytes follow until their total exceeds that of the arrays.
      if (instanceBytes <= arrayBytes) {
        const uint32_t fields = random(16, 64);
        buffer.u1(0x21);
        buffer.id(id);
        buffer.id(classId);
        buffer.u4(fields);
        buffer.fill(fields, static_cast<uint32_t>(id));
        // Keyed by the id just written to the buffer; the arrays get no such entry.
        heap.getObjectTable()->put(LiveHeapProfilingHelper::getHeapAllocItem(
            reinterpret_cast<void*>(id), static_cast<int>(fields), 2, &cls, site, false, 0));
        instanceBytes += buffer.bytes.size() - before;
      } else {
        const uint32_t elements = random(100, 100000);
        buffer.u1(0x23);
        buffer.id(id);
        buffer.u4(elements);
        buffer.u1(10);  // int
        buffer.fill(static_cast<size_t>(elements) * 4, static_cast<uint32_t>(id));
        arrayBytes += buffer.bytes.size() - before;
      }
      ++records;
    }
    part.setDumpFlags(false, true);
  }
};

Dump& dump() {
  static Dump d;
  return d;
}

void report(benchmark::State& state, const Dump& d) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.buffer.bytes.size()));
  const double records = static_cast<double>(d.records) * static_cast<double>(state.iterations());
  // Rate and invert together give elapsed seconds per record: 1,000,000 records in 0.05 s come to
  // 5e-8, or 50 ns.
  state.counters["nsPerRecord"] =
      benchmark::Counter(records, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RewriteLevelTwoBuffer(benchmark::State& state) {
  Dump& d = dump();
  const std::string path = folder() + "/kmh-bench-rewrite";
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "w+b");
    FileDataWriter out(nullptr, nullptr, file);
    const bool ok = d.part.parseHeapDump(reinterpret_cast<const char*>(d.buffer.bytes.data()), d.buffer.bytes.size(),
                                         &d.heap, nullptr, &out);
    // Must come before fclose, while the file can still take bytes the writer holds; the getError
    // check below then covers this last write too.
    out.flush();
    std::fclose(file);
    if (!ok || out.getError()) state.SkipWithError("the rewrite failed");
  }
  std::remove(path.c_str());
  report(state, d);
}
// Wall-clock time, since waiting for the file does not show in CPU time.
BENCHMARK(BM_RewriteLevelTwoBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyAndWriteFloor(benchmark::State& state) {
  Dump& d = dump();
  const std::string path = folder() + "/kmh-bench-floor";
  // Allocated and zeroed before the loop, so the first touch of its pages is not timed.
  std::vector<uint8_t> copy(d.buffer.bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), d.buffer.bytes.data(), copy.size());
    FILE* file = std::fopen(path.c_str(), "w+b");
    const size_t written = std::fwrite(copy.data(), 1, copy.size(), file);
    std::fclose(file);
    if (written != copy.size()) state.SkipWithError("the write failed");
    benchmark::DoNotOptimize(copy.data());
  }
  std::remove(path.c_str());
  report(state, d);
}
BENCHMARK(BM_CopyAndWriteFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Loading a snapshot of 48 MiB whose class section lies behind the CPU
// section, as the writer puts it. The loader checks every section once,
// then reads the class section first and the others after it. Over an
// inflated copy that is one pass of decompression and plain seeks; with
// gzip seeks, every move back to an earlier section decompresses the file
// again from its start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "StreamBuilder.h"
#include "shared/Crc32.h"
#include "shared/GzFileDataReader.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/SnapshotProfilingSession.h"

namespace {

using snapshottest::Bytes;
using snapshottest::StreamBuilder;

const size_t kCpuBytes = 32u << 20;
const size_t kHeapDumpBytes = 16u << 20;

// Bytes that compress about as well as recorded data: runs of a counter
// broken up by a cheap generator.
Bytes recordedLike(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>((x >> 28) == 0 ? x >> 20 : i >> 6);
  }
  return bytes;
}

struct File {
  std::string path;
  StreamBuilder builder;
  size_t length = 0;

  File() {
    builder = StreamBuilder::emptySnapshot();
    builder.body(3) = recordedLike(kCpuBytes, 1);
    builder.body(4) = recordedLike(kHeapDumpBytes, 2);
    const Bytes stream = builder.build();
    length = stream.size();
    char name[] = "/tmp/kmsbenchXXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    path = name;
    snapshottest::writeGzip(path, stream);
  }
  ~File() { unlink(path.c_str()); }
};

File& file() {
  static File f;
  return f;
}

void BM_LoadOverAnInflatedCopy(benchmark::State& state) {
  File& f = file();
  for (auto _ : state) {
    SnapshotProfilingSession session;
    InflatedFileDataReader reader(f.path.c_str());
    const int result = session.read(&reader, 2 | 8 | 16, nullptr);
    if (result != 37) state.SkipWithError("the snapshot did not load");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.length));
}

// The same reads with gzip seeks: the check pass over the whole stream (with
// the agent's CRC-32), then
// section 0 (behind 3), 2 and 1 (back again), 3, 4, 5 and 6.
void BM_LoadWithGzipSeeksBack(benchmark::State& state) {
  File& f = file();
  const int order[] = {0, 2, 1, 3, 4, 5, 6};
  std::vector<char> chunk(20480);
  for (auto _ : state) {
    GzFileDataReader reader(f.path.c_str());
    long long left = static_cast<long long>(f.length);
    unsigned int crc;
    clearCRC32(&crc);
    while (left > 0) {
      const int n = left < 20480 ? static_cast<int>(left) : 20480;
      if (reader.readFully(chunk.data(), n) != n) break;
      addCrc32b(&crc, chunk.data(), n);
      left -= n;
    }
    benchmark::DoNotOptimize(crc);
    for (int index : order) {
      reader.seek(static_cast<long>(f.builder.sectionOffset(index)));
      benchmark::DoNotOptimize(reader.readU4(0));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.length));
}

BENCHMARK(BM_LoadOverAnInflatedCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWithGzipSeeksBack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

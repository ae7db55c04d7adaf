// DataWriter throughput into the growing byte vector, against memcpy of the
// same bytes into a buffer in the same run.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "shared/CharVectorDataWriter.h"

namespace {

const int kValues = 1 << 20;  // values per iteration

// Small big-endian values, the bulk of every answer and snapshot.
void BM_DataWriter_U4(benchmark::State& state) {
  CharVectorDataWriter writer(nullptr, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) writer.writeU4(i);
    writer.flush();
    benchmark::DoNotOptimize(writer.getBytes().data());
    writer.clear();
  }
  state.SetBytesProcessed(state.iterations() * kValues * 4LL);
}

// A tree-node-like record: identity, u2, u4, jlong, u1 (23 bytes).
void BM_DataWriter_Record(benchmark::State& state) {
  CharVectorDataWriter writer(nullptr, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kValues / 4; ++i) {
      writer.writeID(reinterpret_cast<void*>(static_cast<intptr_t>(i)));
      writer.writeU2(static_cast<short>(i));
      writer.writeU4(i);
      writer.writeJLong(i * 1000LL);
      writer.writeByte(1);
    }
    writer.flush();
    benchmark::DoNotOptimize(writer.getBytes().data());
    writer.clear();
  }
  state.SetBytesProcessed(state.iterations() * (kValues / 4) * 23LL);
}

// Blocks of state.range(0) bytes through writeBuffered.
void BM_DataWriter_Block(benchmark::State& state) {
  const int blockSize = static_cast<int>(state.range(0));
  const int blocks = kValues * 4 / blockSize;
  std::vector<char> block(blockSize, 'k');
  CharVectorDataWriter writer(nullptr, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < blocks; ++i) writer.writeBuffered(block.data(), blockSize);
    writer.flush();
    benchmark::DoNotOptimize(writer.getBytes().data());
    writer.clear();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(blocks) * blockSize);
}

// 64-byte aligned storage: the copy baseline should not depend on where the
// allocator happened to place its buffers (large copies between buffers of
// different cache-line offsets ran several times slower on the development
// machine).
char* alignedStart(std::vector<char>& storage) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
  return storage.data() + ((64 - address % 64) % 64);
}

// The same byte volume copied with memcpy in pieces of state.range(0) bytes.
void BM_Memcpy(benchmark::State& state) {
  const int pieceSize = static_cast<int>(state.range(0));
  const int pieces = kValues * 4 / pieceSize;
  std::vector<char> sourceStorage(static_cast<size_t>(pieceSize) + 64, 'k');
  std::vector<char> targetStorage(static_cast<size_t>(kValues) * 4 + 64);
  const char* source = alignedStart(sourceStorage);
  char* target = alignedStart(targetStorage);
  for (auto _ : state) {
    char* out = target;
    for (int i = 0; i < pieces; ++i) {
      std::memcpy(out, source, static_cast<size_t>(pieceSize));
      out += pieceSize;
    }
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(pieces) * pieceSize);
}

BENCHMARK(BM_DataWriter_U4);
BENCHMARK(BM_DataWriter_Record);
BENCHMARK(BM_DataWriter_Block)->Arg(4)->Arg(64)->Arg(16384)->Arg(65536);
BENCHMARK(BM_Memcpy)->Arg(4)->Arg(64)->Arg(16384)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();

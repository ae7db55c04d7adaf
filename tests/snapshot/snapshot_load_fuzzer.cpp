// The snapshot load as a libFuzzer target (clang, -DKELMORANT_LIBFUZZER=ON;
// not built by default). Its inputs are uncompressed streams: gunzip the
// files of fuzz-seeds/ into a corpus directory to start from the agent's.
// Every section's CRC-32 is recomputed before the load, so that mutations
// reach the section readers instead of stopping at the checks.
#include <cstdlib>

#include "SnapshotLayout.h"
#include "SnapshotLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  snapshottest::Bytes stream(data, data + size);
  snapshottest::recomputeCrcs(stream);
  if (snapshottest::fuzzSnapshotLoad(stream.data(), stream.size()) != 0) abort();
  return 0;
}

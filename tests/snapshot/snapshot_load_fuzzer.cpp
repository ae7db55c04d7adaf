// The snapshot load as a libFuzzer target (clang, -DKELMORANT_LIBFUZZER=ON;
// not built by default). Its inputs are uncompressed streams: gunzip the
// files of fuzz-seeds/ into a corpus directory to start from the agent's.
#include <cstdlib>

#include "SnapshotLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (snapshottest::fuzzSnapshotLoad(data, size) != 0) abort();
  return 0;
}

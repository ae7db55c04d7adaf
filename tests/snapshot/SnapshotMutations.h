// Damage for snapshot streams, drawn with fixed seeds: bit flips, cuts,
// and the counts and lengths SnapshotLayout finds made extreme, each
// followed by recomputed section checksums unless the checks themselves are
// the target, or to the bytes of the gzip file itself (a file cut short on
// its way, flipped bits in its compressed data). The fuzz test runs every kind over its corpus; the end-to-end
// test loads a few of each through the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "StreamBuilder.h"

namespace snapshottest {

// Fixed-seed random numbers; only the engine's output is used, which the
// standard fixes, so every library draws the same damage.
class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(engine_()) % n; }

 private:
  std::mt19937 engine_;
};

void flipBits(Dice& dice, Bytes& stream, size_t flips);
// Replaces up to `fields` counts or lengths by values of their width that
// readers must survive: 0, all ones, the sign bit, the largest positive, a
// step past the old value, huge 64-bit lengths.
void makeExtreme(Dice& dice, Bytes& stream, size_t fields);
// Cuts the stream at an offset below its length.
void cut(Dice& dice, Bytes& stream);

struct Mutation {
  const char* name;
  uint32_t seed;
  int rounds;  // per corpus stream in the fuzz test
  void (*damage)(Dice&, Bytes&);
  // The damage goes to the gzip file's bytes instead of the stream's.
  bool onFile = false;
};

extern const Mutation kMutations[];
extern const size_t kMutationCount;

}  // namespace snapshottest

/*
 * Damages snapshot bytes in place, with each choice drawn from the Dice passed in. The table
 * combines three basic steps: flipping bits, overwriting counts found by walkLayout(), and cutting
 * the end off. Where a mutation ends with recomputeCrcs(), that call must stay last, or the
 * checksums would describe the bytes before the damage.
 */
#include "SnapshotMutations.h"

#include "SnapshotLayout.h"

namespace snapshottest {

namespace {

uint64_t readField(const Bytes& bytes, const FieldSpot& spot) {
  uint64_t value = 0;
  for (int i = 0; i < spot.width; ++i) value = (value << 8) | bytes[spot.at + static_cast<size_t>(i)];
  return value;
}

void writeField(Bytes& bytes, const FieldSpot& spot, uint64_t value) {
  // Writes big-endian from the last byte back and keeps the low `width` bytes: 0xFFFF + 1 in a
  // field of width 2 is stored as 0.
  for (int i = spot.width - 1; i >= 0; --i, value >>= 8) bytes[spot.at + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
}

// A value a count or length of that width must survive.
uint64_t extremeValue(Dice& dice, int width, uint64_t old) {
  const uint64_t two[] = {0, 0xFFFF, 0x8000, 0x7FFF, old + 1};
  const uint64_t four[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x00FFFFFF, old + 1, old + 0x10000};
  // Setting bit 32 over the old value leaves the low half as it was, so code that narrows the
  // field to 32 bits would see the old count.
  const uint64_t eight[] = {0, UINT64_MAX, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, (uint64_t{1} << 32) | old,
                            uint64_t{1} << 62, old + 1, 0xFFFFFFFF};
  if (width == 2) return two[dice.below(sizeof two / sizeof two[0])];
  if (width == 4) return four[dice.below(sizeof four / sizeof four[0])];
  return eight[dice.below(sizeof eight / sizeof eight[0])];
}

}  // namespace

void flipBits(Dice& dice, Bytes& stream, size_t flips) {
  // Draws may hit the same bit twice and undo each other, so `flips` is an upper bound on the bits
  // changed.
  for (size_t i = 0; i < flips && !stream.empty(); ++i) {
    stream[dice.below(stream.size())] ^= static_cast<uint8_t>(1u << dice.below(8));
  }
}

void makeExtreme(Dice& dice, Bytes& stream, size_t fields) {
  StreamLayout layout;
  // The answer is ignored because spots found before the walk failed are still valid. One walk
  // serves all rounds, since overwriting a field moves no bytes.
  walkLayout(stream, &layout);
  for (size_t i = 0; i < fields && !layout.spots.empty(); ++i) {
    const FieldSpot& spot = layout.spots[dice.below(layout.spots.size())];
    writeField(stream, spot, extremeValue(dice, spot.width, readField(stream, spot)));
  }
}

void cut(Dice& dice, Bytes& stream) { stream.resize(dice.below(stream.size())); }

const Mutation kMutations[] = {
    {"BitFlips", 1, 600,
     [](Dice& d, Bytes& s) {
       flipBits(d, s, 1 + d.below(8));
       recomputeCrcs(s);
     }},
    {"Cuts", 2, 200,
     [](Dice& d, Bytes& s) {
       cut(d, s);
       // Sections that the cut left incomplete keep their old checksum; those still whole get a
       // fresh one.
       recomputeCrcs(s);
     }},
    {"ExtremeCounts", 3, 800,
     [](Dice& d, Bytes& s) {
       makeExtreme(d, s, 1 + d.below(3));
       recomputeCrcs(s);
     }},
    {"ExtremeCountsFlipsAndCuts", 4, 500,
     [](Dice& d, Bytes& s) {
       // Comes before the flips and the cut because it needs a stream that can still be walked: a
       // flipped version or a lost table would hide the counts.
       makeExtreme(d, s, 1 + d.below(2));
       flipBits(d, s, d.below(4));
       if (d.below(3) == 0) cut(d, s);
       recomputeCrcs(s);
     }},
    // The checks themselves: damage the CRC-32 must catch.
    {"FlipsWithTheirOldChecksums", 5, 150, [](Dice& d, Bytes& s) { flipBits(d, s, 1 + d.below(4)); }},
    {"GzipFileFlips", 6, 150, [](Dice& d, Bytes& s) { flipBits(d, s, 1 + d.below(4)); }, true},
    {"GzipFileCuts", 7, 60, [](Dice& d, Bytes& s) { cut(d, s); }, true},
};


// Taken from the array, so a new entry is counted by itself.
const size_t kMutationCount = sizeof kMutations / sizeof kMutations[0];

}  // namespace snapshottest

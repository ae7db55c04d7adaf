// Where the counts and lengths of a snapshot stream lie, and the section
// checksums made to fit damaged bodies again. The stream is walked from the
// format tables, apart from the agent's reader, for the fuzz test's
// mutations: a count made huge must reach the code that reads it, so every
// section's CRC-32 is recomputed after the damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "StreamBuilder.h"

namespace snapshottest {

// A count or length field: its offset in the stream and its width (2, 4 or 8).
struct FieldSpot {
  size_t at;
  int width;
};

// The header and the section table of a stream.
struct StreamLayout {
  uint32_t version = 0;
  size_t tableAt = 0;     // offset of the section table
  size_t entryBytes = 0;  // bytes per table entry
  // The counts and lengths found: header strings, table entries and those of
  // the class section (strings, field counts, statistics widths, filters).
  std::vector<FieldSpot> spots;
};

// Walks the stream as far as it holds together; false when not even the
// header and table are there.
bool walkLayout(const Bytes& stream, StreamLayout* layout);

// The body of a section as the table places it; empty when it lies outside
// the stream.
Bytes sectionBody(const Bytes& stream, int index);

// Rewrites each section's CRC-32 in the table for the body the table's (or,
// up to version 35, the walk's) offset and length now describe, where that
// body lies in the stream.
void recomputeCrcs(Bytes& stream);

}  // namespace snapshottest

/*
 * Walks a snapshot stream by its format version: header, table of seven entries, then the class
 * section, noting each count or length it passes. walkLayout() keeps those spots for its caller,
 * while sectionBody() and recomputeCrcs() need just the header and table and drop them. Everything
 * reads through Walk, whose failure is sticky, so a run of reads can be made first and ok() asked
 * once at the end. Section offsets come from the table after version 35 and are summed from the
 * lengths before that.
 */
#include "SnapshotLayout.h"

namespace snapshottest {

namespace {

const int kSections = 7;
const int kClassSection = 0;
const int kStatisticsBuckets = 23;   // each: u4 key and five u4 counts
const int kStatisticsCategories = 5; // each: s8 sum, u4 min, u4 max

// Reads big-endian fields and notes where the counts lie; once a read would
// pass the end it stops for good.
class Walk {
 public:
  // `at` must not lie beyond the clamped end, since the reads compute end_ - at_ unsigned. Callers
  // start at 0, at a position an earlier walk reached, or behind a bodyFits() check.
  Walk(const Bytes& bytes, size_t at, size_t end, std::vector<FieldSpot>* spots)
      : bytes_(bytes), at_(at), end_(end < bytes.size() ? end : bytes.size()), spots_(spots) {}

  bool ok() const { return ok_; }
  size_t at() const { return at_; }

  uint64_t u(int width) {
    // Comparing against the bytes left, rather than adding to at_, cannot overflow. The 0 returned
    // on failure also ends the loops that run while a byte is nonzero.
    if (!ok_ || end_ - at_ < static_cast<size_t>(width)) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes_[at_++];
    return value;
  }
  // A count or length: noted, then read.
  uint64_t count(int width) {
    // Noted just when the whole field lies inside, so a later write of `width` bytes at the spot
    // stays in the stream.
    if (ok_ && end_ - at_ >= static_cast<size_t>(width)) spots_->push_back(FieldSpot{at_, width});
    return u(width);
  }
  void skip(uint64_t n) {
    if (!ok_ || end_ - at_ < n) {
      ok_ = false;
      return;
    }
    at_ += static_cast<size_t>(n);
  }
  void string() { skip(count(2)); }

 private:
  const Bytes& bytes_;
  size_t at_;
  size_t end_;
  std::vector<FieldSpot>* spots_;
  bool ok_ = true;
};

// Gives 8 bytes up to version 13, 12 for versions 14 to 35 and 20 from 36 on. The last four are
// the CRC-32.
size_t entryBytesOf(uint32_t version) { return (version <= 13 ? 4 : 8) + (version > 35 ? 8 : 0) + 4; }

// The header up to the table, as each version lays it out.
void walkHeader(Walk& w, uint32_t version) {
  w.skip(1);
  if (version > 13) w.skip(1);
  if (version > 30) w.skip(1);
  // These string lengths become spots 0 and 1, which puts the identifier width at spot 2; without
  // them it is spot 0. walkLayout() looks it up by that index, so another count() ahead of it
  // would shift it.
  if (version > 13) {
    w.string();
    w.string();
  }
  w.skip(4 + 8);
  w.count(4);  // identifier width
  w.skip(8 + 1 + 4);
  if (version > 22) w.skip(8);
  if (version > 24) w.skip(1);
  if (version >= 26) w.skip(16);
  if (version > 35) w.skip(8);
}

void walkFields(Walk& w, uint32_t version) {
  const uint64_t fields = w.count(4);
  // The ok() test matters with a damaged count: 0xFFFFFFFF fields end at the first read past the
  // section, not after four billion rounds.
  for (uint64_t i = 0; i < fields && w.ok(); ++i) {
    w.string();
    w.string();
    w.skip(1 + (version >= 9 ? 4 : 0));
  }
}

void walkClassSection(Walk& w, uint32_t version, size_t idWidth) {
  // A nonzero byte announces another record and a zero byte ends the list.
  while (w.ok() && w.u(1) != 0) {
    w.skip(idWidth);
    w.string();
    if (version >= 9) {
      if (w.u(1) != 0) w.string();
      w.skip(4 + 3 * idWidth);
    }
    // A zero here means the record ends early, without field lists.
    if (w.u(1) == 0) continue;
    walkFields(w, version);
    walkFields(w, version);
    w.skip(idWidth + 1);
  }
  while (w.ok() && w.u(1) != 0) {
    w.skip(2 * idWidth);
    w.string();
    w.string();
    if (version >= 23 && w.count(4) != 0) {
      // The block has a fixed size whatever the nonzero count says: 23 * 24 + 5 * 16 = 632 bytes.
      w.skip(kStatisticsBuckets * 24 + kStatisticsCategories * 16);
    }
  }
  const uint64_t filters = w.count(4);
  for (uint64_t i = 0; i < filters && w.ok(); ++i) w.string();
}

struct Entry {
  uint64_t length = 0;
  uint64_t offset = 0;  // of the magic
};

// The table's entries; up to version 35 the offsets follow from the walk
// of the sections in index order.
bool readTable(const Bytes& stream, const StreamLayout& layout, Entry (&entries)[kSections]) {
  std::vector<FieldSpot> ignored;
  Walk w(stream, layout.tableAt, stream.size(), &ignored);
  for (Entry& entry : entries) {
    entry.length = w.u(layout.version <= 13 ? 4 : 8);
    entry.offset = layout.version > 35 ? w.u(8) : 0;
    w.skip(4);
  }
  if (!w.ok()) return false;
  if (layout.version <= 35) {
    // The sections follow the table back to back, each a 4-byte magic and its body. In version 20,
    // a table at 100 takes 7 * 12 = 84 bytes, so the first magic is at 184; with a length of 50
    // the second is at 238.
    uint64_t at = layout.tableAt + kSections * layout.entryBytes;
    for (Entry& entry : entries) {
      entry.offset = at;
      at += 4 + entry.length;
      if (at < entry.offset) at = UINT64_MAX;  // wrapped: the rest lie outside
    }
  }
  return true;
}

bool bodyFits(const Bytes& stream, const Entry& entry) {
  // Each test makes the next subtraction valid. In a stream of 100 bytes with offset 90, 6 bytes
  // remain after the magic, so a length of 6 fits and 7 does not.
  return entry.offset <= stream.size() && stream.size() - entry.offset >= 4 &&
         entry.length <= stream.size() - entry.offset - 4;
}

}  // namespace

bool walkLayout(const Bytes& stream, StreamLayout* layout) {
  *layout = StreamLayout();
  Walk w(stream, 0, stream.size(), &layout->spots);
  w.skip(4);
  layout->version = static_cast<uint32_t>(w.u(4));
  walkHeader(w, layout->version);
  if (!w.ok()) return false;
  layout->tableAt = w.at();
  layout->entryBytes = entryBytesOf(layout->version);
  // This pass records the spots of the table; readTable() reads the same bytes again for their
  // values. The CRC field is skipped, so it is never offered as a count.
  for (int i = 0; i < kSections; ++i) {
    w.count(layout->version <= 13 ? 4 : 8);
    if (layout->version > 35) w.count(8);
    w.skip(4);
  }
  if (!w.ok()) return false;
  Entry entries[kSections];
  if (!readTable(stream, *layout, entries)) return false;
  // The identifier width is the header's u4 before the table's fields.
  const size_t widthAt = layout->spots[layout->version > 13 ? 2 : 0].at;
  // The width is big-endian, so its low byte is the fourth. Any value but 4 there is walked as 8.
  const size_t idWidth = stream[widthAt + 3] == 4 ? 4 : 8;
  const Entry& classes = entries[kClassSection];
  // A class section outside the stream is no failure: the header and table spots are still
  // returned.
  if (bodyFits(stream, classes)) {
    Walk section(stream, static_cast<size_t>(classes.offset) + 4,
                 static_cast<size_t>(classes.offset + 4 + classes.length), &layout->spots);
    walkClassSection(section, layout->version, idWidth);
  }
  return true;
}

namespace {

// Header and table alone; false when they are not whole.
bool readHeaderAndTable(const Bytes& stream, StreamLayout* layout, Entry (&entries)[kSections]) {
  std::vector<FieldSpot> ignored;
  Walk w(stream, 0, stream.size(), &ignored);
  w.skip(4);
  layout->version = static_cast<uint32_t>(w.u(4));
  walkHeader(w, layout->version);
  if (!w.ok()) return false;
  layout->tableAt = w.at();
  layout->entryBytes = entryBytesOf(layout->version);
  return readTable(stream, *layout, entries);
}

}  // namespace

Bytes sectionBody(const Bytes& stream, int index) {
  StreamLayout layout;
  Entry entries[kSections];
  // Empty is also the answer for a section of length 0, so a caller cannot tell the cases apart.
  if (index < 0 || index >= kSections || !readHeaderAndTable(stream, &layout, entries)) return Bytes();
  const Entry& entry = entries[index];
  if (!bodyFits(stream, entry)) return Bytes();
  const auto body = stream.begin() + static_cast<long>(entry.offset) + 4;
  return Bytes(body, body + static_cast<long>(entry.length));
}

void recomputeCrcs(Bytes& stream) {
  StreamLayout layout;
  Entry entries[kSections];
  if (!readHeaderAndTable(stream, &layout, entries)) return;
  for (int i = 0; i < kSections; ++i) {
    const Entry& entry = entries[i];
    // A section that does not fit keeps the checksum it had.
    if (!bodyFits(stream, entry)) continue;
    const size_t body = static_cast<size_t>(entry.offset) + 4;
    const uint32_t crc = entry.length == 0 ? 0 : zlibCrc(stream.data() + body, static_cast<size_t>(entry.length));
    // The CRC covers the body without its magic and goes into the entry's last four bytes: for
    // section 2 of version 36, at tableAt + 2 * 20 + 16.
    putU4(stream, layout.tableAt + static_cast<size_t>(i) * layout.entryBytes + layout.entryBytes - 4, crc);
  }
}

}  // namespace snapshottest

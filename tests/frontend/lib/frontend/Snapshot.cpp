/*
 * Decodes a snapshot from memory or from a gzip file and hands out its parts. readSnapshotFile
 * unzips and passes the bytes to parse, which fills the header and section table and works out
 * where the stream ends, without looking at any section's content. verify does that, so call it
 * before relying on a body. The section decoders take their bytes from body, which copies out of
 * the buffer the snapshot owns, and tail yields what SavedSnapshotTail can parse.
 */
#include "frontend/Snapshot.h"

#include <algorithm>

#include "frontend/Crc32.h"
#include "frontend/Gzip.h"
#include "frontend/Wire.h"

namespace frontend {

namespace {

// The version whose header and table this reader knows.
constexpr uint32_t kOldestVersion = 36;
constexpr uint32_t kNewestVersion = 37;

}  // namespace

std::optional<Snapshot> Snapshot::parse(std::vector<uint8_t> bytes, std::string& error) {
  Snapshot s;
  s.bytes = std::move(bytes);
  // The source refers to the snapshot's own buffer, so the bytes are moved in first and must stay
  // unchanged while the reader is in use.
  BufferSource source(s.bytes);
  WireReader in(source);
  SnapshotHeader& h = s.header;
  h.magic = in.u4();
  h.version = in.u4();
  if (in.failed() || h.magic != SnapshotHeader::kMagic) {
    error = "not a snapshot: no magic";
    return std::nullopt;
  }
  if (h.version < kOldestVersion || h.version > kNewestVersion) {
    error = "snapshot version " + std::to_string(h.version) + " is not read here";
    return std::nullopt;
  }
  h.flag1 = in.u1();
  h.flag2 = in.u1();
  h.flag3 = in.u1();
  h.info1 = in.string();
  h.info2 = in.string();
  h.allocTreeRecordingType = in.u4();
  h.snapshotTime = in.s8();
  h.idWidth = in.u4();
  h.vmStartTime = in.s8();
  h.allUrls = in.u1();
  h.collectionMethod = in.u4();
  h.exceptionalCap = in.u4();
  h.exceptionalTimeType = in.u4();
  h.arrayAllocations = in.u1();
  h.saveTime = in.s8();
  h.vmStartTimeSeconds = in.s8();
  h.vmIdentifier = in.s8();
  // The two strings make the header's size vary, so it is taken from the bytes consumed. With both
  // empty it is 77: the table then fills bytes 77 to 216 and a section can start at 217 at the
  // earliest.
  h.length = s.bytes.size() - source.remaining();
  for (SnapshotSection& section : s.sections) {
    section.length = in.s8();
    section.offset = in.s8();
    section.crc = in.u4();
  }
  // Reads after a failure give zeros, so one check here covers the fields since the version.
  if (in.failed()) {
    error = "snapshot header or table cut short";
    return std::nullopt;
  }
  for (const SnapshotSection& section : s.sections) {
    if (section.written() && section.length >= 0 && section.offset > 0) {
      // The furthest end wins because table order need not be stream order. A section at offset
      // 217 with a 10-byte body ends at 217 + 4 + 10 = 231.
      s.streamLength = std::max(s.streamLength, static_cast<size_t>(section.offset + 4 + section.length));
    }
  }
  return s;
}

bool Snapshot::verify(std::string& error) const {
  size_t previousEnd = header.length + kTableBytes;
  // In stream order each section need only be compared with the end of the one before it, or of
  // the table for the first. Two sections with the same offset fail too, as the second starts
  // before that end.
  for (int index : streamOrder()) {
    const SnapshotSection& section = sections[index];
    const std::string name = "section " + std::to_string(index);
    if (section.length < 0 || static_cast<size_t>(section.offset) < previousEnd ||
        static_cast<uint64_t>(section.offset) + 4 + static_cast<uint64_t>(section.length) > bytes.size()) {
      error = name + " lies outside the stream or overlaps another";
      return false;
    }
    const uint8_t* at = bytes.data() + section.offset;
    const uint32_t magic = uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
    if (magic != SnapshotHeader::kMagic) {
      error = name + " does not start with the magic";
      return false;
    }
    const uint32_t crc = crc32(at + 4, static_cast<size_t>(section.length));
    if (crc != section.crc) {
      error = name + " has CRC-32 " + std::to_string(crc) + ", its entry says " + std::to_string(section.crc);
      return false;
    }
    previousEnd = static_cast<size_t>(section.offset + 4 + section.length);
  }
  return true;
}

std::vector<int> Snapshot::streamOrder() const {
  std::vector<int> order;
  for (int i = 0; i < kSections; ++i) {
    if (sections[i].written()) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [this](int a, int b) { return sections[a].offset < sections[b].offset; });
  return order;
}

std::vector<uint8_t> Snapshot::body(int index) const {
  const SnapshotSection& section = sections[index];
  // The entry is checked here as well because parse accepts a table that points outside the bytes.
  // The empty result therefore stands for unwritten, out-of-range and truly empty sections alike.
  if (!section.written() || section.length < 0 ||
      static_cast<uint64_t>(section.offset) + 4 + static_cast<uint64_t>(section.length) > bytes.size()) {
    return {};
  }
  const auto begin = bytes.begin() + section.offset + 4;
  return std::vector<uint8_t>(begin, begin + section.length);
}

std::optional<TelemetryRecord> Snapshot::telemetry() const {
  const std::vector<uint8_t> section = body(5);
  if (!sections[5].written()) return std::nullopt;
  BufferSource source(section);
  WireReader in(source);
  std::optional<TelemetryRecord> record = TelemetryRecord::read(in, header.version);
  // Leftover bytes count as damage: a record that decodes but does not fill the body is refused.
  if (!record || source.remaining() != 0) return std::nullopt;
  return record;
}

std::optional<CpuSectionRecord> Snapshot::cpuSection() const {
  if (!sections[3].written()) return std::nullopt;
  const std::vector<uint8_t> section = body(3);
  BufferSource source(section);
  WireReader in(source);
  std::optional<CpuSectionRecord> record = CpuSectionRecord::read(in);
  if (!record || source.remaining() != 0) return std::nullopt;
  return record;
}

std::vector<uint8_t> Snapshot::tail() const {
  if (streamLength >= bytes.size()) {
    return {};
  }
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(streamLength), bytes.end());
}

void Snapshot::print(std::ostream& out) const {
  out << "snapshot version " << header.version << ", identifier width " << header.idWidth << ", collection method "
      << header.collectionMethod << ", " << streamLength << " bytes\n";
  for (int index : streamOrder()) {
    out << "  section " << index << ": offset " << sections[index].offset << ", " << sections[index].length
        << " bytes\n";
  }
}

std::optional<SavedSnapshotTail> SavedSnapshotTail::parse(const std::vector<uint8_t>& tail) {
  BufferSource source(tail);
  WireReader in(source);
  SavedSnapshotTail t;
  t.marker = in.u1();
  t.configuration.sessionId = in.s4();
  const uint32_t length = in.u4();
  // The four bytes of seconds still have to follow, so a length that takes everything left passes
  // here but fails at the check below.
  if (in.failed() || length > source.remaining()) {
    return std::nullopt;
  }
  const std::vector<uint8_t> text = in.bytes(length);
  t.configuration.xml.assign(text.begin(), text.end());
  t.seconds = in.u4();
  if (in.failed() || source.remaining() != 0) {
    return std::nullopt;
  }
  return t;
}

// Writes the fields in the order parse reads them. A 5-byte text gives 1 + 4 + 4 + 5 + 4 = 18
// bytes.
std::vector<uint8_t> SavedSnapshotTail::bytes() const {
  WireWriter out;
  out.u1(marker).s4(configuration.sessionId).u4(static_cast<uint32_t>(configuration.xml.size()));
  out.raw(reinterpret_cast<const uint8_t*>(configuration.xml.data()), configuration.xml.size());
  out.u4(seconds);
  return out.bytes();
}

std::optional<Snapshot> readSnapshotFile(const std::string& path, std::string& error) {
  std::optional<std::vector<uint8_t>> content = gunzipFile(path);
  if (!content) {
    error = "cannot read the gzip file " + path;
    return std::nullopt;
  }
  return Snapshot::parse(std::move(*content), error);
}

}  // namespace frontend

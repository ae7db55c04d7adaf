// A snapshot stream read straight from its format tables, apart from the
// agent's own stream classes: the header, the table of seven sections (s8
// length, s8 offset, u4 CRC-32 of the body) and each section's frame (the
// magic 0xCAFED00D at its offset, the body after it). Streams of the
// current versions (36 and 37, whose table carries offsets) are read. A
// saved snapshot file is the gzip of the stream followed by u1 1, the
// session configuration (s4 id, u4 length, text) and u4 seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/CpuSection.h"
#include "frontend/SessionConfiguration.h"
#include "frontend/answers/Telemetry.h"

namespace frontend {

struct SnapshotHeader {
  static constexpr uint32_t kMagic = 0xCAFED00D;

  uint32_t magic = 0;
  uint32_t version = 0;
  uint8_t flag1 = 0;
  uint8_t flag2 = 0;
  uint8_t flag3 = 0;
  std::string info1;
  std::string info2;
  uint32_t allocTreeRecordingType = 0;
  int64_t snapshotTime = 0;  // agent-clock microseconds
  uint32_t idWidth = 0;
  int64_t vmStartTime = 0;   // agent-clock microseconds
  uint8_t allUrls = 0;
  uint32_t collectionMethod = 0;
  uint32_t exceptionalCap = 0;
  uint32_t exceptionalTimeType = 0;
  uint8_t arrayAllocations = 0;
  int64_t saveTime = 0;             // wall-clock seconds
  int64_t vmStartTimeSeconds = 0;   // wall-clock seconds
  int64_t vmIdentifier = 0;
  size_t length = 0;  // bytes of the header, where the table starts
};

struct SnapshotSection {
  int64_t length = 0;  // of the body, the magic not counted
  int64_t offset = 0;  // of the magic; 0 for a section that was not written
  uint32_t crc = 0;    // of the body
  bool written() const { return offset != 0; }
};

struct Snapshot {
  static constexpr int kSections = 7;
  static constexpr size_t kTableBytes = 7 * 20;

  SnapshotHeader header;
  SnapshotSection sections[kSections];
  std::vector<uint8_t> bytes;  // the stream, and whatever followed it
  size_t streamLength = 0;     // where the last section ends

  // The header and the table; nothing when they are cut short or the magic
  // or version do not fit.
  static std::optional<Snapshot> parse(std::vector<uint8_t> bytes, std::string& error);
  // Every written section lies inside the bytes, starts with the magic and
  // has the CRC-32 its entry names; sections do not overlap.
  bool verify(std::string& error) const;
  // The written sections' indexes in the order they lie in the stream.
  std::vector<int> streamOrder() const;
  // A section's body (empty for one that was not written).
  std::vector<uint8_t> body(int index) const;
  // What follows the stream.
  std::vector<uint8_t> tail() const;
  // Section 5 decoded in the header's format version: the whole body must
  // be the telemetry record. Nothing for a section not written or damaged.
  std::optional<TelemetryRecord> telemetry() const;
  // Section 3 decoded (versions 36 and 37): the whole body must be the CPU
  // section. Nothing for a section not written or damaged.
  std::optional<CpuSectionRecord> cpuSection() const;
  void print(std::ostream& out) const;
};

// The tail of a saved file: u1 1, the configuration, u4 seconds.
struct SavedSnapshotTail {
  uint8_t marker = 0;
  SessionConfiguration configuration;
  uint32_t seconds = 0;

  static std::optional<SavedSnapshotTail> parse(const std::vector<uint8_t>& tail);
  std::vector<uint8_t> bytes() const;
};

// A saved snapshot file: its gzip content as stream and tail.
std::optional<Snapshot> readSnapshotFile(const std::string& path, std::string& error);

}  // namespace frontend

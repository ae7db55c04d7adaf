// Snapshot streams built by the tests from the format tables, apart from the
// agent's stream classes: a header of any format version, the section table
// in that version's form and the sections in a chosen order, with offsets,
// lengths and zlib's CRC-32 filled in.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace snapshottest {

using Bytes = std::vector<uint8_t>;

struct StreamBuilder {
  uint32_t magic = 0xCAFED00D;
  uint32_t version = 37;
  uint8_t flag1 = 1, flag2 = 0, flag3 = 0;
  std::string info1, info2;
  uint32_t allocTreeRecordingType = 1;
  int64_t snapshotTime = 1234567;
  uint32_t idWidth = 8;
  int64_t vmStartTime = 1000;
  uint8_t allUrls = 0;
  uint32_t collectionMethod = 3;
  uint32_t exceptionalCap = 5, exceptionalTimeType = 4;
  uint8_t arrayAllocations = 1;
  int64_t saveTime = 1700000000, vmStartTimeSeconds = 1699999000, vmIdentifier = 42;

  // (index, body) in stream order. Versions up to 35 are walked in index
  // order, so their sections must come 0 to 6.
  std::vector<std::pair<int, Bytes>> sections;
  Bytes tail;  // after the stream (a saved file's configuration and seconds)

  // Every section with an empty body except the class section and the Java
  // part, in the writer's order 1, 2, 3, 0, 4, 5, 6 (0 to 6 before version 36).
  static StreamBuilder emptySnapshot(uint32_t version = 37);
  static Bytes emptyClassSection();  // no classes, no methods, no filters
  static Bytes emptyJavaPart();      // u1 0, u4 0, u1 0, u1 0, u1 0

  Bytes& body(int index);
  size_t headerLength() const;
  Bytes build() const;
  // Where the table entry of a section starts in build()'s bytes.
  size_t entryOffset(int index) const;
  // The offset a section's magic gets in build()'s bytes.
  size_t sectionOffset(int index) const;
};

void putU4(Bytes& bytes, size_t at, uint32_t value);
void putS8(Bytes& bytes, size_t at, int64_t value);
uint32_t zlibCrc(const uint8_t* data, size_t size);
uint32_t zlibCrc(const Bytes& bytes);
// The bytes in the gzip format, as a saved file holds them.
Bytes gzipped(const Bytes& bytes);
// Writes the bytes as a gzip file.
bool writeGzip(const std::string& path, const Bytes& bytes);
bool writePlain(const std::string& path, const Bytes& bytes);
// The uncompressed bytes of a gzip file (a plain file reads as it is);
// empty when there is none.
Bytes readGzip(const std::string& path);
Bytes readPlain(const std::string& path);
// `gzip -t` on the file succeeds.
bool gzipTestPasses(const std::string& path);
// The file's size; -1 when there is no file.
long long fileSize(const std::string& path);
// The same bytes for every call with the same size, which deflate cannot shrink.
Bytes incompressibleBytes(size_t size);

}  // namespace snapshottest

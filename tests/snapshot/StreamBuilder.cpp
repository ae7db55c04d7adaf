/*
 * Builds snapshot streams in memory and moves bytes to and from plain and gzip files. build()
 * writes the header, then a table of seven entries in index order, then the sections in the order
 * the vector holds them, each behind a magic number, and last the tail. The offsets it puts in the
 * table come from sectionOffset(), which relies on headerLength() and tableEntryBytes(), so a
 * change to the layout must reach all of them. Each section index should occur once.
 */
#include "StreamBuilder.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace snapshottest {

namespace {

void u1(Bytes& out, uint8_t v) { out.push_back(v); }
void u4(Bytes& out, uint32_t v) {
  // Highest byte first: 0xCAFED00D is written as CA FE D0 0D.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void s8(Bytes& out, int64_t v) {
  u4(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  u4(out, static_cast<uint32_t>(v));
}
// Two length bytes, high one first, then the text without a terminator. The length is in bytes and
// must fit 16 bits, so text may be at most 65535 bytes long.
void str(Bytes& out, const std::string& text) {
  out.push_back(static_cast<uint8_t>(text.size() >> 8));
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Length, offset from version 36 on, and checksum: 8 bytes up to version 13, 12 for versions 14 to
// 35, 20 from 36 on.
size_t tableEntryBytes(uint32_t version) { return (version <= 13 ? 4 : 8) + (version > 35 ? 8 : 0) + 4; }

}  // namespace

StreamBuilder StreamBuilder::emptySnapshot(uint32_t version) {
  StreamBuilder b;
  b.version = version;
  const int order36[] = {1, 2, 3, 0, 4, 5, 6};
  const int order35[] = {0, 1, 2, 3, 4, 5, 6};
  // The loop variable is a section index, not a position: from version 36 on, the class section
  // (0) lands fourth in the stream.
  for (int index : version >= 36 ? order36 : order35) {
    Bytes body;
    if (index == 0) body = emptyClassSection();
    if (index == 6) body = emptyJavaPart();
    b.sections.emplace_back(index, body);
  }
  return b;
}

Bytes StreamBuilder::emptyClassSection() { return {0, 0, 0, 0, 0, 0, 0}; }

Bytes StreamBuilder::emptyJavaPart() { return {0, 0, 0, 0, 0, 0, 0, 0}; }

// Adds an empty section at the end when the index is absent. The reference points into the vector,
// so it is invalid once a further section is added.
Bytes& StreamBuilder::body(int index) {
  for (auto& section : sections) {
    if (section.first == index) return section.second;
  }
  sections.emplace_back(index, Bytes());
  return sections.back().second;
}

// Measures the header by writing it, since its size depends on the version and both info strings.
// The fields and version conditions must match those in build(), or every offset shifts.
size_t StreamBuilder::headerLength() const {
  Bytes header;
  u4(header, magic);
  u4(header, version);
  u1(header, flag1);
  if (version > 13) u1(header, flag2);
  if (version > 30) u1(header, flag3);
  if (version > 13) {
    str(header, info1);
    str(header, info2);
  }
  u4(header, allocTreeRecordingType);
  s8(header, snapshotTime);
  u4(header, idWidth);
  s8(header, vmStartTime);
  u1(header, allUrls);
  u4(header, collectionMethod);
  if (version > 22) {
    u4(header, exceptionalCap);
    u4(header, exceptionalTimeType);
  }
  if (version > 24) u1(header, arrayAllocations);
  if (version >= 26) {
    s8(header, saveTime);
    s8(header, vmStartTimeSeconds);
  }
  if (version > 35) s8(header, vmIdentifier);
  return header.size();
}

// Entries lie in index order whatever order the sections have in the stream.
size_t StreamBuilder::entryOffset(int index) const {
  return headerLength() + static_cast<size_t>(index) * tableEntryBytes(version);
}

// Walks the sections in stream order, adding 4 for each magic. With the defaults of version 37 the
// header takes 77 bytes and the table 140, so the first section starts at 217. An absent section
// gives 0.
size_t StreamBuilder::sectionOffset(int index) const {
  size_t at = headerLength() + 7 * tableEntryBytes(version);
  for (const auto& section : sections) {
    if (section.first == index) return at;
    at += 4 + section.second.size();
  }
  return 0;
}

Bytes StreamBuilder::build() const {
  Bytes out;
  u4(out, magic);
  u4(out, version);
  u1(out, flag1);
  if (version > 13) u1(out, flag2);
  if (version > 30) u1(out, flag3);
  if (version > 13) {
    str(out, info1);
    str(out, info2);
  }
  u4(out, allocTreeRecordingType);
  s8(out, snapshotTime);
  u4(out, idWidth);
  s8(out, vmStartTime);
  u1(out, allUrls);
  u4(out, collectionMethod);
  if (version > 22) {
    u4(out, exceptionalCap);
    u4(out, exceptionalTimeType);
  }
  if (version > 24) u1(out, arrayAllocations);
  if (version >= 26) {
    s8(out, saveTime);
    s8(out, vmStartTimeSeconds);
  }
  if (version > 35) s8(out, vmIdentifier);
  for (int index = 0; index < 7; ++index) {
    const Bytes* body = nullptr;
    for (const auto& section : sections) {
      if (section.first == index) body = &section.second;
    }
    // The length covers the body alone, not the four magic bytes before it.
    const int64_t length = body != nullptr ? static_cast<int64_t>(body->size()) : 0;
    if (version <= 13) {
      u4(out, static_cast<uint32_t>(length));
    } else {
      s8(out, length);
    }
    if (version > 35) s8(out, body != nullptr ? static_cast<int64_t>(sectionOffset(index)) : 0);
    // The checksum also leaves out the magic; absent and empty sections get 0.
    u4(out, body != nullptr && !body->empty() ? zlibCrc(*body) : 0);
  }
  for (const auto& section : sections) {
    u4(out, 0xCAFED00D);
    out.insert(out.end(), section.second.begin(), section.second.end());
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

void putU4(Bytes& bytes, size_t at, uint32_t value) {
  // at() throws when a position is past the end, so patching never grows the stream.
  for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void putS8(Bytes& bytes, size_t at, int64_t value) {
  putU4(bytes, at, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
  putU4(bytes, at + 4, static_cast<uint32_t>(value));
}

uint32_t zlibCrc(const uint8_t* data, size_t size) {
  // The inner call with Z_NULL yields zlib's starting value for the checksum.
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

uint32_t zlibCrc(const Bytes& bytes) { return zlibCrc(bytes.data(), bytes.size()); }

Bytes gzipped(const Bytes& bytes) {
  z_stream z{};
  // Window bits 15 + 16: the gzip wrapper instead of zlib's.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Bytes();
  // deflateBound gives the worst-case size for these settings, so it must follow deflateInit2.
  // With that room one Z_FINISH call can complete the stream.
  Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  // Cuts the buffer to the bytes really produced; a failed run gives an empty result.
  out.resize(done ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

bool writeGzip(const std::string& path, const Bytes& bytes) {
  gzFile out = gzopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written =
      bytes.empty() || gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
  // gzclose comes first in the condition so the file is closed even after a failed write. It also
  // flushes, so some write errors show only here.
  return gzclose(out) == Z_OK && written;
}

bool writePlain(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes readGzip(const std::string& path) {
  Bytes bytes;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  std::vector<char> chunk(65536);
  int got;
  // gzread gives 0 at the end and -1 on an error. Both stop the loop, so a damaged file yields the
  // bytes read before the error.
  while ((got = gzread(in, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  gzclose(in);
  return bytes;
}

Bytes readPlain(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool gzipTestPasses(const std::string& path) {
  const std::string command = "gzip -t '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

long long fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

Bytes incompressibleBytes(size_t size) {
  // The fixed seed makes the bytes repeatable, as the standard fixes this engine's output.
  std::mt19937 random(20261219);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

}  // namespace snapshottest

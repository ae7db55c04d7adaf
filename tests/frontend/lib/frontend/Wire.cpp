/*
 * Turns bytes into values and back, most significant byte first except in native8. WireReader's
 * reads go through fill, where a failure sets the lasting flag, so callers can read a whole record
 * and check failed() once. WireWriter appends to its buffer and returns itself for chaining.
 */
#include "frontend/Wire.h"

#include <algorithm>
#include <cstring>

namespace frontend {

bool BufferSource::readExact(uint8_t* out, size_t size) {
  if (size > remaining()) {
    // Uses up the rest, so remaining() is 0 after a short read and a later read cannot pick up in
    // the middle of a value.
    position_ = bytes_.size();
    return false;
  }
  if (size > 0) {
    std::memcpy(out, bytes_.data() + position_, size);
  }
  position_ += size;
  return true;
}

bool RecordingSource::readExact(uint8_t* out, size_t size) {
  if (!inner_.readExact(out, size)) {
    return false;
  }
  bytes_.insert(bytes_.end(), out, out + size);
  return true;
}

bool WireReader::fill(uint8_t* out, size_t size) {
  if (failed_ || !source_.readExact(out, size)) {
    failed_ = true;
    // Zeroing matters to u2, u4 and native8, whose byte buffers start uninitialised.
    std::memset(out, 0, size);
    return false;
  }
  return true;
}

uint8_t WireReader::u1() {
  uint8_t b = 0;
  fill(&b, 1);
  return b;
}

uint16_t WireReader::u2() {
  uint8_t b[2];
  fill(b, 2);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t WireReader::u4() {
  uint8_t b[4];
  fill(b, 4);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

int64_t WireReader::s8() {
  // Two statements fix the order of the reads; within one expression the low half could be read
  // first.
  uint64_t high = u4();
  uint64_t low = u4();
  return static_cast<int64_t>(high << 32 | low);
}

uint64_t WireReader::native8() {
  uint64_t value = 0;
  uint8_t b[8];
  fill(b, 8);
  std::memcpy(&value, b, 8);
  return value;
}

std::string WireReader::string() {
  uint16_t length = u2();
  std::vector<uint8_t> text = bytes(length);
  return std::string(text.begin(), text.end());
}

std::vector<uint8_t> WireReader::bytes(size_t size) {
  // A length read from a broken stream can be huge: grow only as bytes arrive.
  constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> result;
  while (result.size() < size && !failed_) {
    // A size of 150000 is read as 65536, 65536 and 18928 bytes.
    size_t chunk = std::min(kChunk, size - result.size());
    size_t at = result.size();
    result.resize(at + chunk);
    fill(result.data() + at, chunk);
  }
  if (failed_) {
    result.clear();
  }
  return result;
}

WireWriter& WireWriter::u1(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

WireWriter& WireWriter::u2(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  bytes_.push_back(static_cast<uint8_t>(value));
  return *this;
}

WireWriter& WireWriter::u4(uint32_t value) {
  // 0x01020304 goes out as 01 02 03 04. The shift is signed so that the loop can end at -8.
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes_.push_back(static_cast<uint8_t>(value >> shift));
  }
  return *this;
}

WireWriter& WireWriter::s8(int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  u4(static_cast<uint32_t>(bits >> 32));
  return u4(static_cast<uint32_t>(bits));
}

WireWriter& WireWriter::native8(uint64_t value) {
  uint8_t b[8];
  std::memcpy(b, &value, 8);
  return raw(b, 8);
}

WireWriter& WireWriter::string(const std::string& text) {
  if (text.size() > 0xFFFF) {
    // Nothing is written, not even the length, and later writes still append, so check failed()
    // before using bytes().
    failed_ = true;
    return *this;
  }
  u2(static_cast<uint16_t>(text.size()));
  return raw(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

WireWriter& WireWriter::raw(const uint8_t* data, size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
  return *this;
}

}  // namespace frontend

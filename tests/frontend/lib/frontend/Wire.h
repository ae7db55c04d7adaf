// Big-endian reading and writing of the protocol's values. Reads fail stickily:
// once a read has failed, later reads answer 0 or empty and failed() stays true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

// Where a reader's bytes come from: a socket or a byte fixture.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly `size` bytes, or fails.
  virtual bool readExact(uint8_t* out, size_t size) = 0;
};

class BufferSource : public ByteSource {
 public:
  explicit BufferSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool readExact(uint8_t* out, size_t size) override;
  size_t remaining() const { return bytes_.size() - position_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

// Passes reads through and keeps a copy of every byte read.
class RecordingSource : public ByteSource {
 public:
  explicit RecordingSource(ByteSource& inner) : inner_(inner) {}
  bool readExact(uint8_t* out, size_t size) override;
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  ByteSource& inner_;
  std::vector<uint8_t> bytes_;
};

class WireReader {
 public:
  explicit WireReader(ByteSource& source) : source_(source) {}

  uint8_t u1();
  uint16_t u2();
  uint32_t u4();
  int32_t s4() { return static_cast<int32_t>(u4()); }
  int64_t s8();
  // Eight bytes in this machine's byte order (object identities, the trailer).
  uint64_t native8();
  // A u2 length and that many bytes.
  std::string string();
  std::vector<uint8_t> bytes(size_t size);

  bool failed() const { return failed_; }

 private:
  bool fill(uint8_t* out, size_t size);

  ByteSource& source_;
  bool failed_ = false;
};

class WireWriter {
 public:
  WireWriter& u1(uint8_t value);
  WireWriter& u2(uint16_t value);
  WireWriter& u4(uint32_t value);
  WireWriter& s4(int32_t value) { return u4(static_cast<uint32_t>(value)); }
  WireWriter& s8(int64_t value);
  WireWriter& native8(uint64_t value);
  // A u2 length and the bytes; a text longer than 65535 bytes fails the writer.
  WireWriter& string(const std::string& text);
  WireWriter& raw(const uint8_t* data, size_t size);
  WireWriter& raw(const std::vector<uint8_t>& data) { return raw(data.data(), data.size()); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool failed() const { return failed_; }

 private:
  std::vector<uint8_t> bytes_;
  bool failed_ = false;
};

}  // namespace frontend

#ifndef DRAVENCOR_IO_DATAINPUT_DV_H
#define DRAVENCOR_IO_DATAINPUT_DV_H

#include <cstdint>

namespace dravencor {

// Big-endian reader over a byte array it does not own. Reads never fail: past
// the end they answer fill values (each missing byte reads as 0xFF). Because
// class bytes come from outside, every read that wanted bytes beyond the end
// also raises the sticky overrun flag, which the class-file readers test to
// reject truncated or inconsistent input instead of trusting the fill values.
// The array must outlive every structure read from it: texts, code and raw
// attributes point into it.
class DataInput {
 public:
  DataInput(char* buffer, int length);

  // The common case, enough bytes left, is inline; only reads at or past
  // the end take the out-of-line path that fills and flags.
  int read() {
    if (position < length) return static_cast<signed char>(buffer[position++]);
    return readPastEnd();
  }
  int readByte() { return read(); }
  int readUnsignedByte() { return read() & 0xFF; }
  bool readBoolean() { return read() != 0; }
  int readShort() { return static_cast<int16_t>(readUnsignedShort()); }
  int readUnsignedShort() {
    if (length - position >= 2) {
      const unsigned char* at = bytesAt(position);
      position += 2;
      return (at[0] << 8) | at[1];
    }
    return static_cast<int>(readBigEndian(2));
  }
  int readInt() {
    if (length - position >= 4) {
      const unsigned char* at = bytesAt(position);
      position += 4;
      return s4At(at);
    }
    return static_cast<int32_t>(static_cast<uint32_t>(readBigEndian(4)));
  }
  long long readLong() { return static_cast<long long>(readBigEndian(8)); }
  // A fixed-size record read at once: the next n bytes, moved past, when
  // that many remain; else null, and nothing moves (the caller then reads
  // field by field to get the fill values and the overrun flag).
  const unsigned char* take(int n) {
    if (length - position < n) return nullptr;
    const unsigned char* at = bytesAt(position);
    position += n;
    return at;
  }
  static int u2At(const unsigned char* at) { return (at[0] << 8) | at[1]; }
  static int s4At(const unsigned char* at) {
    return static_cast<int32_t>((static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
                                (static_cast<uint32_t>(at[2]) << 8) | at[3]);
  }
  // Stores the u2 length and a pointer to the text (not copied, not
  // terminated) and moves past it. A text running past the end raises the
  // overrun flag, stores length 0 and leaves the input at its end.
  char* readUTF(char** text, int* length);
  void readFully(char* target, int n);
  // Moves forward by n bytes; moving past the end (or a negative n, which
  // leaves the position alone) raises the overrun flag.
  void skipBytes(int n);
  // Raises the overrun flag for a structure whose own count asks for more
  // bytes than remain, so that it is refused like a truncated one.
  void markOverrun() { overrun = true; }

  int getBytesRead() const { return position; }
  // The address of the next byte (the end, once the end has been passed).
  char* getCurrentPosition() const { return buffer + (position < length ? position : length); }
  // Bytes left before the end; 0 once the end has been passed.
  int remaining() const { return position < length ? length - position : 0; }
  bool atEnd() const { return position == length; }
  bool hasOverrun() const { return overrun; }

 private:
  uint64_t readBigEndian(int bytes);
  int readPastEnd();
  const unsigned char* bytesAt(int at) const { return reinterpret_cast<const unsigned char*>(buffer + at); }

  char* buffer;
  int position;
  int length;
  bool overrun;
};

}  // namespace dravencor

#endif

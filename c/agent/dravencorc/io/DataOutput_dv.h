#ifndef DRAVENCOR_IO_DATAOUTPUT_DV_H
#define DRAVENCOR_IO_DATAOUTPUT_DV_H

namespace dravencor {

// Growing big-endian byte buffer: class files are written into it, and the
// bytecode side and the CPU recording use it as a scratch buffer. It starts
// with 512 bytes and at least doubles whenever a write needs more room.
class DataOutput {
 public:
  DataOutput();
  // Starts with room for initialCapacity bytes (at least 1), for a writer
  // that knows about how much it will write.
  explicit DataOutput(int initialCapacity);
  ~DataOutput();
  DataOutput(const DataOutput&) = delete;
  DataOutput& operator=(const DataOutput&) = delete;

  // Inline: a room check and the stores; only growth is out of line.
  void write(char value) {
    ensureRoom(1);
    buffer[size++] = value;
  }
  void writeByte(char value) { write(value); }
  void writeBoolean(bool value) { write(value ? 1 : 0); }
  void writeShort(int value) {
    ensureRoom(2);
    buffer[size] = static_cast<char>(value >> 8);
    buffer[size + 1] = static_cast<char>(value);
    size += 2;
  }
  void writeInt(int value) {
    ensureRoom(4);
    for (int i = 0; i < 4; i++) buffer[size + i] = static_cast<char>(value >> (24 - 8 * i));
    size += 4;
  }
  void writeLong(long long value);
  // Room for a fixed-size record of n bytes, counted as written; the caller
  // fills it (putU2) before the next write.
  unsigned char* claim(int n) {
    ensureRoom(n);
    unsigned char* at = reinterpret_cast<unsigned char*>(buffer + size);
    size += n;
    return at;
  }
  static void putU2(unsigned char* at, int value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
  }
  static void putU4(unsigned char* at, int value) {
    putU2(at, value >> 16);
    putU2(at + 2, value);
  }
  // Appends length bytes; nothing when length is 0 or negative.
  void write(const char* bytes, int length);
  // A u2 length and the bytes, unconverted and unterminated. Requires a
  // length of at most 65535 (class-file texts cannot be longer).
  void writeUTF(const char* text, int length);

  // Forgets what was written, keeping the storage (scratch use).
  void reset() { size = 0; }

  // Hands the written bytes (allocated with new[], possibly larger than
  // getSize()) to the caller, who deletes them; the output starts empty again
  // with a small new buffer.
  char* releaseBuffer();

  char* getBuffer() const { return buffer; }
  int getSize() const { return size; }
  int getCapacity() const { return capacity; }

 private:
  void ensureRoom(int needed) {
    if (capacity - size < needed) grow(needed);
  }
  void grow(int needed);

  char* buffer;
  int capacity;
  int size;
};

}  // namespace dravencor

#endif

#ifndef KELMORANT_SHARED_DATAWRITER_H
#define KELMORANT_SHARED_DATAWRITER_H

#include <jni.h>

#include <cstdint>
#include <cstring>

// The agent's one output stream: every answer to the front end, snapshot
// section, swap and temporary file goes through it. It encodes the wire
// primitives (big-endian integers, u2-counted strings, identities in native
// byte order), gathers them in a 16384-byte buffer and hands each chunk to
// mdSend, which a subclass implements for its sink. A failed send sets a
// sticky error flag and nothing else: later writes are still encoded and
// sent, and callers test getError() once per record or after a flush.
//
// Exactly one thread writes to a writer at a time (its owner serialises).
// Deleting a writer does not flush it.
class DataWriter {
 public:
  static const int BUFFER_SIZE = 16384;  // bytes gathered before a send

  // env and javaObject are carried for the callers (the Java half's calls and
  // the probe collector); only the Java writer calls through env itself.
  DataWriter(JNIEnv* env, jobject javaObject);
  virtual ~DataWriter();
  DataWriter(const DataWriter&) = delete;
  DataWriter& operator=(const DataWriter&) = delete;

  // Hands one chunk to the sink; returns the bytes taken or a failure value.
  virtual int mdSend(const void* data, int length) = 0;

  void writeByte(unsigned char value) { *room(1) = value; }
  void writeU2(short value) { storeBigEndian(room(2), static_cast<uint16_t>(value), 2); }
  void writeU4(int value) { storeBigEndian(room(4), static_cast<uint32_t>(value), 4); }
  // Two big-endian halves, high first; each half is room-checked by itself.
  void writeJLong(long long value) {
    writeU4(static_cast<int>(static_cast<unsigned long long>(value) >> 32));
    writeU4(static_cast<int>(value));
  }
  // The 8 bytes of an identity in native byte order.
  void writeID(void* id) { std::memcpy(room(sizeof(id)), &id, sizeof(id)); }
  void writeID64(long long id) { std::memcpy(room(sizeof(id)), &id, sizeof(id)); }
  // length 8: as writeID(id). length 4: one native 32-bit half, the low one,
  // or the high one when the low is zero. Any other length is a broken
  // invariant.
  void writeID(void* id, int length);

  // A null string as length 0; otherwise its length modulo 65536 as u2 and
  // that many of its bytes.
  void writeString(const char* text);
  // The length clamped to 0..65535 as u2, then exactly that many bytes.
  void writeString(const char* text, int length);
  // The bytes as they are; a block larger than the buffer bypasses it.
  void writeBuffered(const void* data, int length);

  // Sends what the buffer holds as one chunk; an empty buffer sends nothing.
  void flush();
  // One chunk to mdSend, preceded by the packet header in packet-size mode.
  void sendPacket(const void* data, int length);
  // Switches packet-size mode (off at construction, and no peer of the
  // agent expects it); switching it off sends the end marker byte 0.
  void setWritePacketSize(bool on);

  bool getError() const { return _error; }
  // Marks the stream failed from outside: an answer that could not be
  // written whole must end its connection rather than leave the peer out of
  // step with the bytes it was promised.
  void markFailed() { _error = true; }
  JNIEnv* getJNIEnv() const { return _env; }
  // A writer handed to another thread takes that thread's environment.
  void setJavaPointers(JNIEnv* env, jobject javaObject) {
    _env = env;
    _javaObject = javaObject;
  }
  jobject getJavaObject() const { return _javaObject; }
  int getBufferedLength() const { return _fill; }

  // Appends bytes to the writer whose address is handle, then flushes it
  // (the Java half's raw-byte writes into a native writer).
  static void writeData(long long handle, signed char* bytes, int count);

 protected:
  void setError() { _error = true; }
  const unsigned char* getBuffer() const { return _buffer; }

 private:
  static void storeBigEndian(unsigned char* out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
      out[i] = static_cast<unsigned char>(value);
      value >>= 8;
    }
  }

  // Space for k (at most 8) bytes, sending the buffer first when they do not
  // fit; a full buffer waits for the next write.
  unsigned char* room(int k) {
    if (_fill + k > BUFFER_SIZE && _fill > 0) {
      sendPacket(_buffer, _fill);
      _fill = 0;
    }
    unsigned char* place = _buffer + _fill;
    _fill += k;
    return place;
  }

  int _fill;
  bool _packetMode;
  JNIEnv* _env;
  jobject _javaObject;
  bool _error;
  unsigned char* _buffer;
};

#endif

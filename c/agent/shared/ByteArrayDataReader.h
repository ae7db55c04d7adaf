#ifndef KELMORANT_SHARED_BYTEARRAYDATAREADER_H
#define KELMORANT_SHARED_BYTEARRAYDATAREADER_H

#include "shared/DataReader.h"

// Reads a byte range in memory: a request frame's payload, a VM dump. A read
// past the end copies nothing, sets the error flag and answers -1, so the
// payload reader never reads beyond its frame. The bytes are not owned.
class ByteArrayDataReader : public DataReader {
 public:
  ByteArrayDataReader() : ByteArrayDataReader(nullptr, 0) {}
  ByteArrayDataReader(const char* bytes, int length);

  int available() override { return _length - _position; }
  int mdRead(char* buffer, int length) override;

  // Points the reader at new bytes from position 0 with a clear error flag
  // (each frame's payload starts clean); the ID state is kept.
  void setByteArray(const char* bytes, int length);
  // Moves the position back by count bytes (at most the position) and
  // answers the new position.
  int setBack(int count);

  int getPosition() const { return _position; }
  int getLength() const { return _length; }

 private:
  const char* _bytes;
  int _length;
  int _position;
};

#endif

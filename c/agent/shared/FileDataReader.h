#ifndef KELMORANT_SHARED_FILEDATAREADER_H
#define KELMORANT_SHARED_FILEDATAREADER_H

#include <cstdio>

#include "shared/DataReader.h"

// Reads an open FILE* through an 8192-byte read-ahead buffer (the CPU swap
// file, read back by the records that wrote it). Only the bytes the file
// delivered are handed out; the end of the file sets the error flag. The
// file is neither opened nor closed by the reader, and may be shared with a
// FileDataWriter: reposition with seek() before reading.
class FileDataReader : public DataReader {
 public:
  static const int BUFFER_SIZE = 8192;  // bytes read ahead

  explicit FileDataReader(FILE* file);

  int available() override { return static_cast<int>(_length - _position); }
  int mdRead(char* buffer, int length) override;

  // Seeks the file to offset, takes it as the position of the next byte and
  // empties the buffer, so the next read refills from there; answers fseek's
  // result (on failure nothing else changes).
  int seek(long offset);
  // The pieces of seek() for owners that seek the file themselves.
  void setPosition(long position) { _position = position; }
  void markBufferEmpty() { _bufferPosition = _bufferEnd = BUFFER_SIZE; }

  long getPosition() const { return _position; }

 private:
  FILE* _file;
  long _length;    // 0 as built; the owner's bookkeeping
  long _position;  // file offset of the next byte handed out
  char _buffer[BUFFER_SIZE];
  int _bufferPosition;  // next byte in the buffer
  int _bufferEnd;       // bytes the last refill delivered
};

#endif

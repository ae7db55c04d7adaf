/*
 * Serves reads from a buffer that is refilled from the file only once it is used up.
 */
#include "shared/FileDataReader.h"

#include <cstring>

FileDataReader::FileDataReader(FILE* file)
    : _file(file), _length(0), _position(0), _bufferPosition(BUFFER_SIZE), _bufferEnd(BUFFER_SIZE) {}

int FileDataReader::mdRead(char* buffer, int length) {
  if (length < 1) return 0;
  if (_bufferPosition >= _bufferEnd) {
    const size_t got = std::fread(_buffer, 1, BUFFER_SIZE, _file);
    if (std::ferror(_file)) setError();
    if (got == 0) {
      setError();
      return -1;
    }
    _bufferPosition = 0;
    _bufferEnd = static_cast<int>(got);
  }
  const int available = _bufferEnd - _bufferPosition;
  // A read never spans a refill: asking for 100 bytes with 30 left returns 30, and the caller must
  // ask again.
  const int count = length < available ? length : available;
  std::memcpy(buffer, _buffer + _bufferPosition, static_cast<size_t>(count));
  _bufferPosition += count;
  _position += count;
  return count;
}

int FileDataReader::seek(long offset) {
  const int result = std::fseek(_file, offset, SEEK_SET);
  if (result == 0) {
    setPosition(offset);
    // The buffered bytes belong to the old offset and would otherwise be served next.
    markBufferEmpty();
  }
  return result;
}

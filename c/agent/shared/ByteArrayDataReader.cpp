/*
 * Serves reads from a caller-supplied byte range by advancing a position; a read either delivers
 * its full length or leaves the position where it was.
 */
#include "shared/ByteArrayDataReader.h"

#include <cstring>

#include "shared/KelmorantAssert.h"

ByteArrayDataReader::ByteArrayDataReader(const char* bytes, int length)
    : _bytes(bytes), _length(length < 0 ? 0 : length), _position(0) {}

int ByteArrayDataReader::mdRead(char* buffer, int length) {
  // Written so that no sum can overflow: position never exceeds length.
  if (length < 0 || length > _length - _position) {
    setError();
    return -1;
  }
  // An empty read succeeds even at the end, and a reader built without bytes never hands memcpy
  // its null pointer.
  if (length == 0) return 0;
  std::memcpy(buffer, _bytes + _position, static_cast<size_t>(length));
  _position += length;
  return length;
}

void ByteArrayDataReader::setByteArray(const char* bytes, int length) {
  _bytes = bytes;
  _length = length < 0 ? 0 : length;
  _position = 0;
  clearError();
}

int ByteArrayDataReader::setBack(int count) {
  KELMORANT_ASSERT(count >= 0 && count <= _position);
  _position -= count;
  return _position;
}

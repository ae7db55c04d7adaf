#include "dravencorc/io/DataInput_dv.h"

#include <cstring>

namespace dravencor {

DataInput::DataInput(char* buffer, int length)
    : buffer(buffer), position(0), length(length < 0 ? 0 : length), overrun(false) {}

int DataInput::readPastEnd() {
  overrun = true;
  return -1;
}

// Missing bytes read as 0xFF and do not advance, so an exhausted input gives
// all bits set whatever the width.
uint64_t DataInput::readBigEndian(int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; i++) {
    value = (value << 8) | static_cast<uint64_t>(readUnsignedByte());
  }
  return value;
}


char* DataInput::readUTF(char** text, int* textLength) {
  int n = readUnsignedShort();
  char* start = getCurrentPosition();
  if (n > remaining()) {
    overrun = true;
    n = 0;
    if (position < length) position = length;
    start = buffer + position;
  }
  *text = start;
  *textLength = n;
  position += n;
  return start;
}

void DataInput::readFully(char* target, int n) {
  if (n > remaining()) overrun = true;
  if (position >= length) return;
  int count = n < length - position ? n : length - position;
  if (count > 0) {
    std::memcpy(target, buffer + position, static_cast<size_t>(count));
    position += count;
  }
}

void DataInput::skipBytes(int n) {
  if (n < 0) {
    overrun = true;
    return;
  }
  if (n > remaining()) overrun = true;
  // The position may pass the end (later reads answer fill values); it is
  // kept from wrapping around.
  long long next = static_cast<long long>(position) + n;
  position = next > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(next);
}

}  // namespace dravencor

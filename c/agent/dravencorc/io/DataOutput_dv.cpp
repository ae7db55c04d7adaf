/*
 * Keeps one heap array and appends to it in big-endian order. Writes go through ensureRoom, which
 * calls grow only when the free space is too small; grow moves the bytes to a new array, so a
 * pointer from getBuffer or claim goes stale at that moment.
 */
#include "dravencorc/io/DataOutput_dv.h"

#include <cstring>

#include "shared/KelmorantAssert.h"

namespace dravencor {

static const int INITIAL_CAPACITY = 512;  // bytes

DataOutput::DataOutput() : buffer(new char[INITIAL_CAPACITY]), capacity(INITIAL_CAPACITY), size(0) {}

DataOutput::DataOutput(int initialCapacity)
    : buffer(nullptr), capacity(initialCapacity > 0 ? initialCapacity : 1), size(0) {
  buffer = new char[capacity];
}

DataOutput::~DataOutput() { delete[] buffer; }

char* DataOutput::releaseBuffer() {
  char* written = buffer;
  buffer = new char[INITIAL_CAPACITY];
  capacity = INITIAL_CAPACITY;
  size = 0;
  return written;
}

void DataOutput::grow(int needed) {
  int grown = 2 * capacity;
  // Doubling keeps the copying cheap over many small writes, and one large write gets what it
  // needs: with 500 of 512 bytes used, 2000 more give 2500, not 1024.
  int newCapacity = size + needed > grown ? size + needed : grown;
  char* newBuffer = new char[newCapacity];
  if (size > 0) std::memcpy(newBuffer, buffer, static_cast<size_t>(size));
  delete[] buffer;
  buffer = newBuffer;
  capacity = newCapacity;
}

void DataOutput::writeLong(long long value) {
  for (int shift = 56; shift >= 0; shift -= 8) write(static_cast<char>(value >> shift));
}

void DataOutput::write(const char* bytes, int length) {
  if (length <= 0) return;
  ensureRoom(length);
  std::memcpy(buffer + size, bytes, static_cast<size_t>(length));
  size += length;
}

void DataOutput::writeUTF(const char* text, int length) {
  KELMORANT_ASSERT(length >= 0 && length <= 0xFFFF);
  writeShort(length);
  write(text, length);
}

}  // namespace dravencor

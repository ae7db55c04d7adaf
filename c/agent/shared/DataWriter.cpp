/*
 * Collects encoded output in a fixed buffer and passes it to the subclass in chunks. Whatever does
 * not fit first pushes out the bytes already gathered, so the sink sees everything in the order
 * written. Results of mdSend are not looked at here, so the sink itself has to raise the error
 * flag.
 */
#include "shared/DataWriter.h"

#include "shared/KelmorantAssert.h"

DataWriter::DataWriter(JNIEnv* env, jobject javaObject)
    : _fill(0),
      _packetMode(false),
      _env(env),
      _javaObject(javaObject),
      _error(false),
      _buffer(new unsigned char[BUFFER_SIZE]) {}

DataWriter::~DataWriter() { delete[] _buffer; }

void DataWriter::writeID(void* id, int length) {
  if (length == 8) {
    writeID(id);
    return;
  }
  KELMORANT_ASSERT(length == 4 && sizeof(void*) == 8);
  const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id));
  const uint32_t low = static_cast<uint32_t>(bits);
  // Keeps a non-null identity from being written as null: 0x0000000500000000 has a zero low half
  // and goes out as 5.
  const uint32_t half = low != 0 ? low : static_cast<uint32_t>(bits >> 32);
  std::memcpy(room(4), &half, 4);
}

void DataWriter::writeString(const char* text) {
  if (text == nullptr) {
    writeU2(0);
    return;
  }
  // Count and body stay in step even for long text: 65540 bytes are written as length 4 and the
  // first 4 bytes.
  const int length = static_cast<int>(std::strlen(text) % 65536);
  writeU2(static_cast<short>(length));
  writeBuffered(text, length);
}

void DataWriter::writeString(const char* text, int length) {
  if (text == nullptr) {
    writeU2(0);
    return;
  }
  if (length < 0) length = 0;
  if (length > 65535) length = 65535;
  writeU2(static_cast<short>(length));
  writeBuffered(text, length);
}

void DataWriter::writeBuffered(const void* data, int length) {
  if (length <= 0) return;
  // With 16000 bytes gathered, 384 are free, so a block of 500 sends the buffer first. That also
  // keeps older bytes ahead of a block that bypasses the buffer.
  if (length > BUFFER_SIZE - _fill) {
    flush();
    if (length > BUFFER_SIZE) {
      sendPacket(data, length);
      return;
    }
  }
  std::memcpy(_buffer + _fill, data, static_cast<size_t>(length));
  _fill += length;
}

void DataWriter::flush() {
  if (_fill == 0) return;
  sendPacket(_buffer, _fill);
  _fill = 0;
}

void DataWriter::sendPacket(const void* data, int length) {
  if (_packetMode) {
    const unsigned char marker = 1;
    // The header goes straight to mdSend, because the buffer may be the very data being sent. A
    // length of 300 gives the bytes 1, 0, 0, 1, 44.
    mdSend(&marker, 1);
    unsigned char header[4];
    storeBigEndian(header, static_cast<uint32_t>(length), 4);
    mdSend(header, 4);
  }
  mdSend(data, length);
}

void DataWriter::setWritePacketSize(bool on) {
  // Bytes gathered so far must leave under the old mode, and ahead of the end marker.
  flush();
  if (_packetMode && !on) {
    const unsigned char endMarker = 0;
    mdSend(&endMarker, 1);
  }
  _packetMode = on;
}

void DataWriter::writeData(long long handle, signed char* bytes, int count) {
  DataWriter* writer = reinterpret_cast<DataWriter*>(static_cast<intptr_t>(handle));
  if (writer == nullptr || bytes == nullptr) return;
  writer->writeBuffered(bytes, count);
  // Runs even when count is below 1, so bytes gathered earlier are still sent.
  writer->flush();
}

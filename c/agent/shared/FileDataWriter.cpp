/*
 * Sends bytes to a file while updating a checksum, flushing before either is queried or moved.
 */
#include "shared/FileDataWriter.h"

#include "shared/Crc32.h"

FileDataWriter::FileDataWriter(JNIEnv* env, jobject javaObject, FILE* file)
    : DataWriter(env, javaObject), _crc(0xFFFFFFFFu), _file(file) {}

int FileDataWriter::mdSend(const void* data, int length) {
  if (length < 1) return 0;
  addCrc32b(&_crc, data, length);
  const size_t written = std::fwrite(data, 1, static_cast<size_t>(length), _file);
  if (written < static_cast<size_t>(length)) setError();
  return static_cast<int>(written);
}

void FileDataWriter::resetCRC32() {
  // Bytes still buffered count towards the old checksum, so they must be sent before it is
  // cleared.
  flush();
  clearCRC32(&_crc);
}

unsigned int FileDataWriter::getCRC32() {
  flush();
  unsigned int result;
  return ::getCRC32(&result, &_crc);
}

long FileDataWriter::getPos() {
  // Without the flush, ftell would leave out the buffered bytes.
  flush();
  return std::ftell(_file);
}

int FileDataWriter::seek(long offset, int whence) {
  flush();
  return std::fseek(_file, offset, whence);
}

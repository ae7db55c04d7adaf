/*
 * Reads uncompressed bytes through zlib, with failures reported by the error flag and the return
 * value.
 */
#include "shared/GzFileDataReader.h"

#include <cstdio>

GzFileDataReader::GzFileDataReader(const char* path)
    : _file(path != nullptr ? gzopen(path, "rb") : nullptr) {
  if (_file == nullptr) setError();
}

GzFileDataReader::~GzFileDataReader() {
  if (_file != nullptr) gzclose(_file);
}

int GzFileDataReader::mdRead(char* buffer, int length) {
  if (length < 1) return 0;
  if (_file == nullptr) {
    setError();
    return -1;
  }
  const int result = gzread(_file, buffer, static_cast<unsigned>(length));
  // gzread gives 0 at the end of the data and -1 on an error; both set the flag, and the result
  // tells them apart.
  if (result < 1) setError();
  return result;
}

long GzFileDataReader::getPos() { return _file != nullptr ? static_cast<long>(gztell(_file)) : -1; }

long GzFileDataReader::seek(long offset) {
  if (_file == nullptr) return -1;
  return static_cast<long>(gzseek(_file, offset, SEEK_SET));
}

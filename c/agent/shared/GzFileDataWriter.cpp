/*
 * Compresses sent bytes into a file through zlib and remembers any failure in the error flag.
 */
#include "shared/GzFileDataWriter.h"

#include "shared/MessageUtil.h"

GzFileDataWriter::GzFileDataWriter(JNIEnv* env, jobject javaObject, const char* path)
    : DataWriter(env, javaObject), _file(path != nullptr ? gzopen(path, "wb") : nullptr) {
  if (_file == nullptr) {
    MessageUtil::message("error");
    setError();
  }
}

GzFileDataWriter::~GzFileDataWriter() {
  if (_file != nullptr) gzclose(_file);
}

int GzFileDataWriter::mdSend(const void* data, int length) {
  if (length < 1) return 0;
  if (_file == nullptr) {
    setError();
    return -1;
  }
  const char* bytes = static_cast<const char*>(data);
  int written = 0;
  // Continues after a partial write from the first byte not yet taken.
  while (written < length) {
    const int result = gzwrite(_file, bytes + written, static_cast<unsigned>(length - written));
    if (result < 1) {
      setError();
      return -1;
    }
    written += result;
  }
  return written;
}

bool GzFileDataWriter::close() {
  if (_file != nullptr) {
    // Must come before gzclose, as mdSend refuses data once the file is gone.
    flush();
    const int result = gzclose(_file);
    // Keeps the destructor from closing the file twice and makes a second close() skip straight to
    // the result.
    _file = nullptr;
    if (result != Z_OK) setError();
  }
  return !getError();
}

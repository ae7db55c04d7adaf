#ifndef KELMORANT_SHARED_GZFILEDATAWRITER_H
#define KELMORANT_SHARED_GZFILEDATAWRITER_H

#include <zlib.h>

#include "shared/DataWriter.h"

// Writes a gzip-compressed file (saved snapshots). A file that cannot be
// opened logs "error" and sets the error flag at once. close() flushes and
// checks that the compressed stream was completed, so a truncated snapshot
// is reported; deleting the writer without close() closes the file without
// flushing the buffer.
class GzFileDataWriter : public DataWriter {
 public:
  GzFileDataWriter(JNIEnv* env, jobject javaObject, const char* path);
  ~GzFileDataWriter() override;

  int mdSend(const void* data, int length) override;

  // Flushes, closes the file and answers whether every write and the close
  // succeeded; a failure sets the error flag. Later sends fail.
  bool close();

 private:
  gzFile _file;
};

#endif

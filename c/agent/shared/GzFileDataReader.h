#ifndef KELMORANT_SHARED_GZFILEDATAREADER_H
#define KELMORANT_SHARED_GZFILEDATAREADER_H

#include <zlib.h>

#include "shared/DataReader.h"

// Reads a gzip-compressed file (loaded snapshots). A file that cannot be
// opened starts with the error flag set; the end of the data sets it too.
// The file is closed when the reader is deleted.
class GzFileDataReader : public DataReader {
 public:
  explicit GzFileDataReader(const char* path);
  ~GzFileDataReader() override;

  int mdRead(char* buffer, int length) override;

  // The uncompressed offset of the next byte.
  long getPos();
  // Moves to an uncompressed offset from the start; answers gzseek's result
  // (-1 on failure).
  long seek(long offset);

 private:
  gzFile _file;
};

#endif

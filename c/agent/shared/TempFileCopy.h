#ifndef KELMORANT_SHARED_TEMPFILECOPY_H
#define KELMORANT_SHARED_TEMPFILECOPY_H

#include <stdio.h>

class DataWriter;

// Copies a stream built in a temporary file into its destination, whose
// reader was already promised the stream's length.
class TempFileCopy {
 public:
  static const int CHUNK = 20480;  // bytes per read of the file

  // Copies length bytes from the file's current position into out. When
  // the file ends early, logs "ERROR: Could not read tmp file.", marks out
  // failed (its peer would otherwise wait for bytes that never come, or
  // read the next answer as the rest of this one) and answers false.
  static bool toWriter(FILE* file, long long length, DataWriter* out);
};

#endif

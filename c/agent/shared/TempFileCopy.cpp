/*
 * Moves a promised number of bytes from a temporary file to a writer in chunks, and reports a file
 * that runs short.
 */
#include "shared/TempFileCopy.h"

#include "shared/DataWriter.h"
#include "shared/MessageUtil.h"

bool TempFileCopy::toWriter(FILE* file, long long length, DataWriter* out) {
  char* chunk = new char[CHUNK];
  long long copied = 0;
  while (copied < length) {
    const long long left = length - copied;
    // The last read is cut to what is left: 50000 bytes go as 20480, 20480 and 9040.
    const size_t wanted = left < CHUNK ? static_cast<size_t>(left) : CHUNK;
    const size_t got = fread(chunk, 1, wanted, file);
    if (got == 0) break;
    out->writeBuffered(chunk, static_cast<int>(got));
    copied += static_cast<long long>(got);
  }
  delete[] chunk;
  if (copied < length) {
    MessageUtil::message("ERROR: Could not read tmp file.");
    out->markFailed();
    return false;
  }
  return true;
}

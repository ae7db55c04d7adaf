#ifndef KELMORANT_SHARED_READBOUNDS_H
#define KELMORANT_SHARED_READBOUNDS_H

#include "shared/DataReader.h"

// Whether `count` items of at least `minBytes` each can still follow in the
// reader. A negative count never fits. Readers that do not know their length
// answer 1 while sound; for them only read errors end a loop, so the count
// is never used to reserve memory.
inline bool countFits(DataReader* reader, int count, int minBytes) {
  if (count < 0) return false;
  const int available = reader->available();
  if (available <= 1) return true;
  return count <= available / minBytes;
}

#endif

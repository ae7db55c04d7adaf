#ifndef KELMORANT_SHARED_CRC32_H
#define KELMORANT_SHARED_CRC32_H

#include <zlib.h>

// The standard reflected CRC-32 (IEEE 802.3, polynomial 0xEDB88320, as zlib's
// crc32 computes it) over a running state owned by the caller, so that data
// can be checked as it streams past: clearCRC32, then addCrc32b over one or
// more pieces, then getCRC32. The state belongs to one thread at a time.

// state = 0xFFFFFFFF
inline void clearCRC32(unsigned int* state) { *state = 0xFFFFFFFFu; }

// Folds count bytes into the state; a count below 1 changes nothing. zlib
// keeps its value inverted against this state, and its loop reads words at a
// time, where a table walk byte by byte cost a snapshot more than its I/O.
inline void addCrc32b(unsigned int* state, const void* bytes, int count) {
  if (count < 1) return;
  const unsigned long crc =
      crc32(~*state & 0xFFFFFFFFul, static_cast<const Bytef*>(bytes), static_cast<uInt>(count));
  *state = ~static_cast<unsigned int>(crc);
}

// The CRC-32 of everything added so far, also stored in *result; the state is
// left unchanged so that more bytes may follow.
inline unsigned int getCRC32(unsigned int* result, const unsigned int* state) {
  *result = ~*state;
  return *result;
}

#endif

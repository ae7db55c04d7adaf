#ifndef KELMORANT_SHARED_CRC32_H
#define KELMORANT_SHARED_CRC32_H

#include <array>

// The standard reflected CRC-32 (IEEE 802.3, polynomial 0xEDB88320, as zlib's
// crc32 computes it) over a running state owned by the caller, so that data
// can be checked as it streams past: clearCRC32, then addCrc32b over one or
// more pieces, then getCRC32. The state belongs to one thread at a time.

namespace crc32_detail {
constexpr std::array<unsigned int, 256> makeTable() {
  std::array<unsigned int, 256> table{};
  for (unsigned int n = 0; n < 256; ++n) {
    unsigned int c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
}  // namespace crc32_detail

// Computed by the compiler: constant data of the program, never written.
inline constexpr std::array<unsigned int, 256> kCrc32Table = crc32_detail::makeTable();

// state = 0xFFFFFFFF
inline void clearCRC32(unsigned int* state) { *state = 0xFFFFFFFFu; }

// Folds count bytes into the state; a count below 1 changes nothing.
inline void addCrc32b(unsigned int* state, const void* bytes, int count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  unsigned int crc = *state;
  for (int i = 0; i < count; ++i) crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[i]) & 0xFFu];
  *state = crc;
}

// The CRC-32 of everything added so far, also stored in *result; the state is
// left unchanged so that more bytes may follow.
inline unsigned int getCRC32(unsigned int* result, const unsigned int* state) {
  *result = ~*state;
  return *result;
}

#endif

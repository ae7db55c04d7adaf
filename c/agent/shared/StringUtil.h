#ifndef KELMORANT_SHARED_STRINGUTIL_H
#define KELMORANT_SHARED_STRINGUTIL_H

#include <cstdint>

// Small helpers shared by several parts of the agent: counted-text
// comparisons, byte swapping, and the bucket rule of the pointer-keyed map
// stated once.

// True when a and b are non-null, the NUL-terminated text a has exactly n
// bytes and they equal the first n bytes of b (which need not be terminated).
bool eq_nt_str(const char* a, const char* b, int n);

// True when a and b are non-null, the lengths are equal and the first
// lengthA bytes of both agree.
bool eq_2nt_str(const char* a, const char* b, int lengthA, int lengthB);

// The value with its four bytes in reverse order.
inline unsigned int byteswap(unsigned int value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

// The mixing step of the pointer-keyed map, on logical 32-bit shifts.
inline unsigned int hash(unsigned int h) {
  h ^= (h >> 20) ^ (h >> 12);
  return h ^ (h >> 7) ^ (h >> 4);
}

// Bucket of a 32-bit key: mixed, then reduced as unsigned numbers.
inline int getIndex(unsigned int key, int capacity) {
  return static_cast<int>(hash(key) % static_cast<unsigned int>(capacity));
}
inline int getIndex(int key, int capacity) {
  return getIndex(static_cast<unsigned int>(key), capacity);
}

// Bucket of a 64-bit key or pointer: the two halves folded with XOR, then
// as the 32-bit rule.
inline int getIndex(long long key, int capacity) {
  const unsigned int folded =
      static_cast<unsigned int>(key >> 32) ^ static_cast<unsigned int>(key);
  return getIndex(folded, capacity);
}
inline int getIndex(const void* key, int capacity) {
  return getIndex(static_cast<long long>(reinterpret_cast<std::uintptr_t>(key)), capacity);
}

#endif

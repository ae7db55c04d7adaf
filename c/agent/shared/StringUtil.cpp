#include "shared/StringUtil.h"

#include <cstring>

// Both comparisons look at bytes, not at C strings: a counted text may hold
// NUL bytes, and stopping at the first of them would call different texts
// equal although their hashes differ.

bool eq_nt_str(const char* a, const char* b, int n) {
  if (a == nullptr || b == nullptr || n < 0) return false;
  const std::size_t length = std::strlen(a);
  return length == static_cast<std::size_t>(n) && std::memcmp(a, b, length) == 0;
}

bool eq_2nt_str(const char* a, const char* b, int lengthA, int lengthB) {
  if (a == nullptr || b == nullptr || lengthA != lengthB || lengthA < 0) return false;
  return std::memcmp(a, b, static_cast<std::size_t>(lengthA)) == 0;
}

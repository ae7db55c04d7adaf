/*
 * Hashes and writes call edges; the hash uses only the two pointers that equals() compares, so
 * adding calls never moves an edge.
 */
#include "shared/MethodGraphEdge.h"

#include <cstdint>

#include "shared/DataWriter.h"

unsigned int MethodGraphEdge::hashCode() const {
  // The factor keeps direction apart: addresses 16 and 32 give 944 one way and 496 the other.
  const std::uintptr_t sum =
      reinterpret_cast<std::uintptr_t>(from) + 29 * reinterpret_cast<std::uintptr_t>(to);
  return static_cast<unsigned int>(sum);
}

void MethodGraphEdge::write(DataWriter* out) const {
  out->writeByte(1);
  out->writeID(from);
  out->writeID(to);
  out->writeJLong(time);
  out->writeU4(static_cast<int>(calls));
}

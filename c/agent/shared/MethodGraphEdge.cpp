#include "shared/MethodGraphEdge.h"

#include <cstdint>

unsigned int MethodGraphEdge::hashCode() const {
  const std::uintptr_t sum =
      reinterpret_cast<std::uintptr_t>(from) + 29 * reinterpret_cast<std::uintptr_t>(to);
  return static_cast<unsigned int>(sum);
}

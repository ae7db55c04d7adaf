// The answers that the framing itself gives: byte-order probe (code 2) and
// version probe (code 76). Neither ends with the end-of-reply trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "frontend/Wire.h"

namespace frontend {

struct ByteOrderAnswer {
  static constexpr uint32_t kCommand = 2;

  uint32_t idWidth = 0;  // bytes per object identity
  uint8_t probe[8] = {}; // the value 1 in the agent's byte order

  bool littleEndian() const { return probe[0] == 1; }
  bool bigEndian() const { return probe[7] == 1; }
  // Whether identities arrive in this machine's byte order.
  bool matchesThisMachine() const;

  static std::optional<ByteOrderAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

struct VersionAnswer {
  static constexpr uint32_t kCommand = 76;

  std::string info;  // the session's version text ("1.4" for an agent started through JVMPI)
  uint8_t last = 0;  // a byte 0 that ends the answer

  static std::optional<VersionAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

}  // namespace frontend

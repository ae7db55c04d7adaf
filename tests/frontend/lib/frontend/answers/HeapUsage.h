// Commands 3 and 4, heap usage: per class and array type the objects and
// bytes that changed since the previous poll on this connection, with their
// current absolute values.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

// One entry of a heap list: u1 1, u2 type, native8 class, s8 count, s8 bytes.
struct HeapEntry {
  uint16_t type = 0;   // 2 object, 3 object array, 4 boolean ... 11 double
  uint64_t cls = 0;    // the class description's id; 0 for an array type
  int64_t count = 0;   // objects
  int64_t bytes = 0;
};

// Entries up to u1 0.
std::optional<std::vector<HeapEntry>> readHeapEntries(WireReader& in);
// "int[]", "java.lang.Object[]", or the class's name from the descriptions.
std::string heapEntryName(const HeapEntry& entry, const std::vector<ClassDescription>& classes);

struct HeapUsageAnswer {
  static constexpr uint32_t kCommand = 3;

  std::vector<HeapEntry> live;
  std::vector<HeapEntry> collected;
  std::vector<ClassDescription> classes;  // not sent before on this connection

  // u1 reset-collected.
  static std::vector<uint8_t> request(bool resetCollected) {
    return WireWriter().u1(resetCollected ? 1 : 0).bytes();
  }
  static std::optional<HeapUsageAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

struct TotalHeapUsageAnswer {
  static constexpr uint32_t kCommand = 4;

  std::vector<HeapEntry> total;
  std::vector<ClassDescription> classes;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<TotalHeapUsageAnswer> read(WireReader& in);
};

}  // namespace frontend

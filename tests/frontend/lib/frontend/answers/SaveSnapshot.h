// Command 32, save snapshot: the agent builds a snapshot stream and hands it
// over in the reply (status 1, s8 length, the bytes) or, with the by-path
// flag, as the name of a file it leaves for the front end (status 2, the
// name, u1 whether the agent keeps its temporary snapshots); status 0 when
// no snapshot could be built.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"

namespace frontend {

struct SaveSnapshotAnswer {
  static constexpr uint32_t kCommand = 32;
  // A longer stream is taken for a damaged answer rather than allocated.
  static constexpr int64_t kMaxStreamBytes = int64_t{1} << 32;

  uint32_t status = 0;
  std::vector<uint8_t> stream;  // status 1
  std::string path;             // status 2
  bool keepTempSnapshots = false;

  static std::vector<uint8_t> request(bool byPath);
  static std::optional<SaveSnapshotAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

}  // namespace frontend

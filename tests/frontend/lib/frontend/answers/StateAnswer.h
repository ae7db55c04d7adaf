// Command 44, get state: what the agent or a loaded snapshot reports about itself.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"

namespace frontend {

struct StateAnswer {
  static constexpr uint32_t kCommand = 44;

  uint32_t state = 0;  // 2 once a configuration has been applied
  uint8_t headerFlag1 = 0;
  uint8_t headerFlag2 = 0;
  uint8_t headerFlag3 = 0;
  std::string info1;
  std::string info2;
  int64_t snapshotTime = 0;
  int64_t saveTime = 0;
  int64_t vmStartTimeSeconds = 0;  // wall-clock seconds
  uint32_t collectionMethod = 0;   // 1 dynamic instrumentation, 2 full instrumentation, 3 sampling
  bool arrayAllocations = false;
  int64_t vmIdentifier = 0;
  std::string tempFile;  // an empty file made for the front end, when asked for

  // The request: whether the agent should make a temporary file ("kms...").
  static std::vector<uint8_t> request(bool wantTempFile);
  static std::optional<StateAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

}  // namespace frontend

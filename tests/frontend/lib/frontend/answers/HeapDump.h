// Command 7, heap dump: the agent takes a dump (or hands over the one it
// has) and sends the file's bytes with a checksum (status 1) or its path
// (status 2); status 0 when there is none. The method and class
// descriptions, the agent's time, u4 0 and the thread descriptions follow
// always.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/ThreadDescriptions.h"

namespace frontend {

struct HeapDumpRequest {
  bool sendPath = false;
  bool hprof = false;
  bool hprofOption = false;
  bool optionA = false, optionB = false, optionC = false;
  bool primitiveData = false;
  bool dumpNow = true;
  std::vector<uint8_t> encode() const;
};

struct HeapDumpAnswer {
  static constexpr uint32_t kCommand = 7;
  static constexpr int64_t kMaxFileBytes = int64_t{1} << 32;

  uint32_t status = 0;
  std::vector<uint8_t> file;  // status 1
  uint32_t checksum = 0;      // status 1: the CRC-32 the file must have
  std::string path;           // status 2
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;
  int64_t currentTime = 0;
  uint32_t reserved = 0;
  ThreadDescriptionsAnswer threads;

  static std::optional<HeapDumpAnswer> read(WireReader& in);
  // Status 1 and the bytes' CRC-32 equal to the checksum sent.
  bool checksumMatches() const;
};

}  // namespace frontend

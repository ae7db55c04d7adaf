// Command 74, thread dumps: the dumps taken since the last answer, per
// thread (each sent once), the agent's time and the thread descriptions.
// The request is one byte: take a dump now.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/ThreadDescriptions.h"

namespace frontend {

class MethodNames;

struct StackDump {
  int64_t time = 0;              // microseconds
  std::vector<PathStep> frames;  // outermost first, 16-bit lines
};

struct ThreadDumps {
  uint64_t thread = 0;  // the identity of the thread descriptions
  std::vector<StackDump> dumps;
};

struct ThreadDumpAnswer {
  static constexpr uint32_t kCommand = 74;

  std::vector<ThreadDumps> threads;
  int64_t currentTime = 0;
  uint32_t reserved = 0;  // always 0
  ThreadDescriptionsAnswer descriptions;

  static std::vector<uint8_t> request(bool takeNow) { return {static_cast<uint8_t>(takeNow ? 1 : 0)}; }
  static std::optional<ThreadDumpAnswer> read(WireReader& in);
  const ThreadDumps* of(uint64_t thread) const;
  // Per thread (named from the descriptions), each dump with its frames
  // innermost first, as a stack is read.
  void print(std::ostream& out) const;
  // The same with the names a connection has collected so far (this
  // answer's descriptions added).
  void print(std::ostream& out, MethodNames& names) const;
};

}  // namespace frontend

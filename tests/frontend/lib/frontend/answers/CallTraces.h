// Command 65, call traces: the call tracer's entries since the last answer
// (each sent once), where each thread's trace starts among them, and the
// method and class records not sent before.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

class MethodNames;

struct TraceEntry {
  uint64_t thread = 0;
  uint64_t method = 0;
  int64_t time = 0;  // microseconds; an exit carries its time negated
  bool isExit() const { return time < 0; }
};

struct CallTracesAnswer {
  static constexpr uint32_t kCommand = 65;

  std::vector<TraceEntry> entries;
  // For each thread's trace in order: the index of its first entry (the
  // thread's stack as the tracer met it starts there).
  std::vector<uint32_t> traceStarts;
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::vector<uint8_t> request() { return {}; }
  static std::optional<CallTracesAnswer> read(WireReader& in);
  // Per thread in order of first appearance, each entry indented by its
  // depth in the thread's trace; names from the descriptions seen so far.
  void print(std::ostream& out) const;
  // The same with the names a connection has collected so far (this
  // answer's descriptions added).
  void print(std::ostream& out, MethodNames& names) const;
};

}  // namespace frontend

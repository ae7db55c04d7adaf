// Command 50: the method graph of the chosen threads' merged tree, every
// method once with its total and self time, every caller-to-callee pair
// once with the time and calls that passed along it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/InvocationTree.h"

namespace frontend {

struct MethodGraphRequest {
  CpuViewParameters view;
  std::vector<uint8_t> encode() const;
};

struct GraphEdge {
  uint64_t caller = 0;  // 0: called from the root (a top-level method)
  uint64_t callee = 0;
  int64_t time = 0;
  uint32_t count = 0;
};

struct GraphMethod {
  uint64_t method = 0;
  int64_t totalTime = 0;
  int64_t selfTime = 0;
  uint32_t count = 0;
};

struct MethodGraphAnswer {
  static constexpr uint32_t kCommand = 50;

  std::vector<GraphEdge> edges;      // in the agent's map order
  std::vector<GraphMethod> methods;  // in the agent's map order
  std::vector<MethodDescription> methodDescriptions;
  std::vector<ClassDescription> classDescriptions;

  static std::optional<MethodGraphAnswer> read(WireReader& in);
  const GraphEdge* edge(uint64_t caller, uint64_t callee) const;
  const GraphMethod* method(uint64_t id) const;
  void print(std::ostream& out) const;
};

}  // namespace frontend

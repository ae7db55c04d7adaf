// Command 79: the execution sites of probe events, every place in every
// thread's tree where a probe node whose name starts with one of the
// prefixes occurs, with the call chain from the root down to it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

struct ExecutionSitesRequest {
  uint32_t level = 0;  // 0 methods, 1 classes, 2 packages, 3 components
  std::vector<std::string> prefixes;
  std::vector<uint8_t> encode() const;
};

struct ExecutionSite {
  uint64_t thread = 0;
  std::string prefix;  // the prefix that matched
  UpdateNode chain;    // the root (its values the thread tree's root's), a single path below
};

struct ExecutionSitesAnswer {
  static constexpr uint32_t kCommand = 79;

  std::vector<ExecutionSite> sites;  // in the agent's order
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::optional<ExecutionSitesAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

}  // namespace frontend

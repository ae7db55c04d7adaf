// Commands 24 and 25, the allocation tree view: the parameters every
// allocation view request starts with, the tree as a view update (bytes as
// the node's value, objects as its count, no ids), the selected node's path
// and the descriptions not sent before; 25 expands one node of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

struct AllocFilterEntry {
  uint16_t type = 0;  // 2 or 3 with a class, 3 without: object arrays, 4..11 an array type
  uint64_t cls = 0;   // the class description's id, or 0
};

struct AllocViewParameters {
  bool rebuild = true;
  uint32_t level = 0;  // 0 method, 1 class, 2 package, 3 component
  uint32_t kind = 1;   // 1 live, 2 collected, 3 both
  std::optional<PathTree> frontEndTree;
  std::vector<PathStep> selection;  // at the previous level
  bool resetCollected = false;
  std::vector<AllocFilterEntry> filters;
  std::string packagePrefix;

  void encode(WireWriter& out) const;
};

// Allocation trees carry no ids.
inline UpdateLayout allocationLayout() { return UpdateLayout{false, false}; }

struct AllocationTreeRequest {
  AllocViewParameters view;
  uint32_t maxLevels = 10000;  // 10000: the whole tree
  uint32_t minPerMille = 0;

  std::vector<uint8_t> encode() const;
};

struct AllocationTreeAnswer {
  static constexpr uint32_t kCommand = 24;

  std::optional<UpdateNode> tree;   // none: no tree to show
  std::vector<PathStep> selection;  // from the top-level node down to the selected one
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::optional<AllocationTreeAnswer> read(WireReader& in);
};

struct ExpandAllocationNodeAnswer {
  static constexpr uint32_t kCommand = 25;

  std::optional<UpdateNode> node;  // none: the path led nowhere

  // u4 max levels, u4 min per mille, u2 n and the path.
  static std::vector<uint8_t> request(uint32_t maxLevels, uint32_t minPerMille, const std::vector<PathStep>& path);
  static std::optional<ExpandAllocationNodeAnswer> read(WireReader& in);
};

// Command 51: the same parameters, then u1 filter and u1 full backtraces.
struct AllocationHotspotsRequest {
  AllocViewParameters view;
  bool filter = false;          // filtered calls count to their caller
  bool fullBacktraces = false;  // every hot spot with its whole backtrace

  std::vector<uint8_t> encode() const;
};

struct AllocationHotspotsAnswer {
  static constexpr uint32_t kCommand = 51;

  // The root's children are the hot spots (bytes as time, objects as
  // count), each with its backtrace when sent; none without a source tree.
  std::optional<UpdateNode> hotspots;
  int64_t total = 0;  // bytes of all hot spots, view-filtered ones included
  std::vector<MethodDescription> methods;
  std::vector<ClassDescription> classes;

  static std::optional<AllocationHotspotsAnswer> read(WireReader& in);
};

// Command 52: u4 max levels, u4 min per mille, the hot spot's (method,
// line), then the path below its backtrace root. No answer bytes for an
// empty path.
struct ExpandAllocationHotspotAnswer {
  static constexpr uint32_t kCommand = 52;

  std::optional<UpdateNode> node;

  static std::vector<uint8_t> request(uint32_t maxLevels, uint32_t minPerMille, const std::vector<PathStep>& path) {
    return ExpandAllocationNodeAnswer::request(maxLevels, minPerMille, path);
  }
  static std::optional<ExpandAllocationHotspotAnswer> read(WireReader& in);
};

}  // namespace frontend

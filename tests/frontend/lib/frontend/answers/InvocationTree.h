// Commands 41 and 9: the invocation tree, the merged call tree of the chosen
// threads cut to what the user expanded plus a few levels, and the expansion
// of one of its nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/Descriptions.h"

namespace frontend {

// Thread-state modes of the CPU views.
enum class ThreadStateMode : uint32_t { kRunnable = 1, kWaiting = 2, kBlocking = 3, kAll = 4, kNetIo = 5 };
// Aggregation levels.
enum class AggregationLevel : uint32_t { kMethod = 0, kClass = 1, kPackage = 2, kComponent = 3 };

// The parameters that every CPU view request starts with.
struct CpuViewParameters {
  bool regenerate = true;  // rebuild the merge of the threads' trees
  AggregationLevel level = AggregationLevel::kMethod;
  std::vector<uint64_t> threads;  // thread identities from command 11; none: all threads
  std::optional<PathTree> expanded;  // the nodes shown expanded (the root's method is 0)
  std::vector<PathStep> previousSelection;  // from the top of the previous tree
  uint32_t callSite = 0;  // annotation id of a call site to select; 0: none
  ThreadStateMode mode = ThreadStateMode::kRunnable;

  void encode(WireWriter& out) const;
};

struct InvocationTreeRequest {
  CpuViewParameters view;
  // Levels below the expanded nodes; 10000 and more: the whole tree (above
  // 10000 also children with a count but no time).
  uint32_t maxLevels = 3;
  uint32_t minPerMille = 0;  // least share of its parent a node needs to be expanded

  std::vector<uint8_t> encode() const;
};

struct InvocationTreeAnswer {
  static constexpr uint32_t kCommand = 41;

  std::optional<UpdateNode> tree;  // none: no CPU data
  std::vector<PathStep> selection;  // from the top-level node down to the node to select
  uint64_t foundThread = 0;         // where the searched call site was found
  uint32_t mode = 0;
  std::vector<MethodDescription> methods;  // not sent before on this connection
  std::vector<ClassDescription> classes;

  static std::optional<InvocationTreeAnswer> read(WireReader& in);
  // The exact answer of an agent without CPU data.
  bool isNoData() const {
    return !tree && selection.empty() && foundThread == 0 && mode == static_cast<uint32_t>(ThreadStateMode::kAll);
  }
  void print(std::ostream& out) const;
};

struct ExpandNodeRequest {
  uint32_t maxLevels = 3;  // 12345: unlimited
  uint32_t minPerMille = 0;
  std::vector<PathStep> path;  // from the root of the tree sent last

  std::vector<uint8_t> encode() const;
};

struct ExpandNodeAnswer {
  static constexpr uint32_t kCommand = 9;

  std::optional<UpdateNode> node;  // none: the path led nowhere
  uint32_t mode = 0;

  static std::optional<ExpandNodeAnswer> read(WireReader& in);
  void print(std::ostream& out) const;
};

}  // namespace frontend

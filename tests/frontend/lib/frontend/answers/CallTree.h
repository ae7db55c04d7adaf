// The call trees of the CPU views: the view update that the invocation tree,
// expansions and hot-spot backtraces arrive in, and the (method, line) trees
// and paths that the front end sends with its view requests.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "frontend/Wire.h"

namespace frontend {

// One (method, line) step of a path; method 0 is the root or a summary node.
struct PathStep {
  uint64_t method = 0;
  uint16_t line = 0;
  bool operator==(const PathStep& other) const { return method == other.method && line == other.line; }
};

// A node of a view update, children in stream order.
struct UpdateNode {
  uint64_t method = 0;
  uint16_t line = 0;
  int64_t time = 0;    // microseconds, inclusive
  uint32_t count = 0;  // invocations
  bool more = false;   // the node has children that were not sent
  std::vector<uint32_t> ids;  // annotation ids of the node's probe payloads
  std::vector<UpdateNode> children;

  // The first child with that method (and line), or null.
  const UpdateNode* child(uint64_t method) const;
  const UpdateNode* child(uint64_t method, uint16_t line) const;
  // Nodes of the subtree, this one included.
  size_t size() const;
};

// What a view update carries besides the tree markers.
struct UpdateLayout {
  // Nodes carry method and line before their children, and no time or
  // count (probe call trees); otherwise method, line, time and count after.
  bool withIds = false;
  // Every node ends with its ids: u4 count and u4 each.
  bool idPart = true;
};

// One node's record with its subtree, its leading u1 1 already read. Any
// other structure, or the stream's end, fails.
// One line per node, children indented under their parent ("+" marks a node
// with more below it than was sent).
void printUpdateNode(std::ostream& out, const UpdateNode& node, int depth);

std::optional<UpdateNode> readViewUpdateRecord(WireReader& in, const UpdateLayout& layout);
// A tree slot: u1 0 for none, else a record.
std::optional<std::optional<UpdateNode>> readViewUpdateSlot(WireReader& in, const UpdateLayout& layout);

// A (method, line) tree as the front end sends it with a request (the
// nodes it shows expanded): the call-tree record with method ID and line.
struct PathTree {
  uint64_t method = 0;
  uint16_t line = 0;
  std::vector<PathTree> children;

  // The path's nodes below this one, made when missing; answers the last.
  PathTree& add(const std::vector<PathStep>& path);
  void encode(WireWriter& out) const;
};

}  // namespace frontend

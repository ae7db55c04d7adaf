// The heap recording's sections of a snapshot stream, read from the format
// tables: section 1 (class lists with their allocation trees, the live
// objects, the requested collected and live trees) and section 2 (the
// merged allocation tree whose node identities name allocation sites).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/HeapUsage.h"

namespace frontend {

// A node of an allocation tree record. Children in stream order.
struct AllocNode {
  uint64_t id = 0;      // section 2 only
  uint64_t method = 0;  // 0 for a root and the unknown-stack node, 1 not recorded
  uint16_t line = 0;
  int64_t bytes = 0;    // not in section 2
  uint32_t count = 0;   // not in section 2
  std::vector<AllocNode> children;

  // The nodes of the subtree, this one included.
  size_t size() const;
  // The child with that method and line, or null.
  const AllocNode* child(uint64_t method, uint16_t line) const;
};

// The rest of a tree record after its leading u1 1: the children's records
// up to u1 0, then the node's fields (with ids: node id, method, line;
// otherwise method, line, bytes, count).
std::optional<AllocNode> readAllocTreeRecord(WireReader& in, bool withIds);
// u1 0 for no tree, else u1 1 and the record.
std::optional<std::optional<AllocNode>> readAllocTreeSlot(WireReader& in, bool withIds);

struct HeapListEntry {
  HeapEntry entry;
  std::optional<AllocNode> tree;
};

struct LiveObjectRecord {
  uint64_t node = 0;  // a node identity of section 2
  uint64_t cls = 0;   // 0 for arrays and objects without class
  uint16_t type = 0;
  uint32_t size = 0;
};

struct HeapSection {
  std::vector<HeapListEntry> live;
  std::vector<HeapListEntry> collected;
  bool hasLiveObjects = false;
  std::vector<LiveObjectRecord> liveObjects;
  std::optional<AllocNode> collectedTree;
  std::optional<AllocNode> liveTree;

  // The agent's own snapshots: no total-heap list.
  static std::optional<HeapSection> read(WireReader& in);
};

struct AllocationTreeSection {
  uint64_t markerId = 0;  // the identity that stands for "not recorded"
  std::optional<AllocNode> root;

  static std::optional<AllocationTreeSection> read(WireReader& in);
};

}  // namespace frontend

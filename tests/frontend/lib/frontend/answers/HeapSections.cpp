/*
 * Decodes the heap sections of a snapshot: class lists with allocation trees, live objects and the
 * merged tree. Tree records are read recursively, children before the node's own fields, and a
 * slot adds a leading byte that says whether a tree follows. Parts have no lengths of their own,
 * so they must be read strictly in stream order, and one malformed part fails the section.
 */
#include "frontend/answers/HeapSections.h"

namespace frontend {

size_t AllocNode::size() const {
  size_t total = 1;
  for (const AllocNode& c : children) total += c.size();
  return total;
}

const AllocNode* AllocNode::child(uint64_t m, uint16_t l) const {
  for (const AllocNode& c : children) {
    if (c.method == m && c.line == l) return &c;
  }
  return nullptr;
}

namespace {

constexpr int kMaxDepth = 20000;  // deeper than any frame stack the agent keeps

std::optional<AllocNode> readRecord(WireReader& in, bool withIds, int depth) {
  // The root is at depth 0, so depth 20000 is accepted and 20001 refused; this bounds the
  // recursion when a corrupt stream keeps announcing children.
  if (depth > kMaxDepth) return std::nullopt;
  AllocNode node;
  for (;;) {
    const uint8_t marker = in.u1();
    if (in.failed() || marker > 1) return std::nullopt;
    // A 0 ends the children, not the record: the node's fields come next, so a leaf is 0 followed
    // by its fields.
    if (marker == 0) break;
    auto child = readRecord(in, withIds, depth + 1);
    if (!child) return std::nullopt;
    node.children.push_back(std::move(*child));
  }
  if (withIds) node.id = in.native8();
  node.method = in.native8();
  node.line = in.u2();
  if (!withIds) {
    node.bytes = in.s8();
    node.count = in.u4();
  }
  if (in.failed()) return std::nullopt;
  return node;
}

std::optional<std::vector<HeapListEntry>> readList(WireReader& in) {
  std::vector<HeapListEntry> list;
  for (;;) {
    const uint8_t marker = in.u1();
    if (in.failed() || marker > 1) return std::nullopt;
    if (marker == 0) return list;
    HeapListEntry e;
    e.entry.type = in.u2();
    e.entry.cls = in.native8();
    e.entry.count = in.s8();
    e.entry.bytes = in.s8();
    // The entry's numbers are not checked on their own; if the stream ended among them, the slot
    // reader's failure test catches it.
    auto tree = readAllocTreeSlot(in, false);
    if (!tree) return std::nullopt;
    e.tree = std::move(*tree);
    list.push_back(std::move(e));
  }
}

}  // namespace

std::optional<AllocNode> readAllocTreeRecord(WireReader& in, bool withIds) { return readRecord(in, withIds, 0); }

// The outer optional tells malformed from valid, the inner one whether there is a tree.
std::optional<std::optional<AllocNode>> readAllocTreeSlot(WireReader& in, bool withIds) {
  const uint8_t marker = in.u1();
  if (in.failed() || marker > 1) return std::nullopt;
  if (marker == 0) return std::optional<AllocNode>();
  auto node = readAllocTreeRecord(in, withIds);
  if (!node) return std::nullopt;
  return std::optional<AllocNode>(std::move(*node));
}

std::optional<HeapSection> HeapSection::read(WireReader& in) {
  HeapSection s;
  auto live = readList(in);
  auto collected = live ? readList(in) : std::nullopt;
  if (!collected) return std::nullopt;
  s.live = std::move(*live);
  s.collected = std::move(*collected);
  const uint8_t present = in.u1();
  if (in.failed() || present > 1) return std::nullopt;
  // Kept apart from the list so that a recording with no live objects differs from one that sent
  // no list.
  s.hasLiveObjects = present == 1;
  if (s.hasLiveObjects) {
    for (;;) {
      const uint8_t marker = in.u1();
      if (in.failed() || marker > 1) return std::nullopt;
      if (marker == 0) break;
      LiveObjectRecord r;
      r.node = in.native8();
      r.cls = in.native8();
      r.type = in.u2();
      r.size = in.u4();
      s.liveObjects.push_back(r);
    }
  }
  auto collectedTree = readAllocTreeSlot(in, false);
  // Both slots are always on the wire, collected first, even when they hold no tree.
  auto liveTree = collectedTree ? readAllocTreeSlot(in, false) : std::nullopt;
  if (!liveTree || in.failed()) return std::nullopt;
  s.collectedTree = std::move(*collectedTree);
  s.liveTree = std::move(*liveTree);
  return s;
}

std::optional<AllocationTreeSection> AllocationTreeSection::read(WireReader& in) {
  AllocationTreeSection s;
  const uint8_t present = in.u1();
  if (in.failed() || present > 1) return std::nullopt;
  // An absent section is a success with default values, not a failure.
  if (present == 0) return s;
  s.markerId = in.native8();
  auto root = readAllocTreeSlot(in, true);
  if (!root || in.failed()) return std::nullopt;
  s.root = std::move(*root);
  return s;
}

}  // namespace frontend

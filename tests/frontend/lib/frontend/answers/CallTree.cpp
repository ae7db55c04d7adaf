/*
 * Decodes view-update trees from marker bytes and builds the path trees that go out with requests.
 * The reader keeps an explicit stack of open nodes instead of recursing: 1 opens a child, 2 flags
 * unsent children, 0 closes the node and reads its closing fields. The layout decides whether
 * method and line are read at opening or at closing, so one layout has to hold for the whole
 * record.
 */
#include "frontend/answers/CallTree.h"

#include <string>

namespace frontend {

namespace {

// Time and count, or method and line, and the ids: the fields of a node that
// are not tree structure.
void readHead(WireReader& in, UpdateNode& node) {
  node.method = in.native8();
  node.line = in.u2();
}

void readTail(WireReader& in, const UpdateLayout& layout, UpdateNode& node) {
  if (!layout.withIds) {
    readHead(in, node);
    node.time = in.s8();
    node.count = in.u4();
  }
  if (!layout.idPart) return;
  const uint32_t n = in.u4();
  // The failure test ends the loop early when a corrupt count promises more ids than the stream
  // holds.
  for (uint32_t i = 0; i < n && !in.failed(); i++) node.ids.push_back(in.u4());
}

}  // namespace

const UpdateNode* UpdateNode::child(uint64_t m) const {
  for (const UpdateNode& c : children) {
    if (c.method == m) return &c;
  }
  return nullptr;
}

const UpdateNode* UpdateNode::child(uint64_t m, uint16_t l) const {
  for (const UpdateNode& c : children) {
    if (c.method == m && c.line == l) return &c;
  }
  return nullptr;
}

size_t UpdateNode::size() const {
  size_t n = 1;
  for (const UpdateNode& c : children) n += c.size();
  return n;
}

std::optional<UpdateNode> readViewUpdateRecord(WireReader& in, const UpdateLayout& layout) {
  UpdateNode root;
  // The nodes whose child lists are open; a node's address stays put while
  // it is open, since its parent gains no sibling of it meanwhile.
  std::vector<UpdateNode*> open{&root};
  if (layout.withIds) readHead(in, root);
  // The root starts out open, so the bytes 1 0 0 (fields left out) open a child, close it, then
  // close the root; the empty stack ends the record.
  while (!open.empty() && !in.failed()) {
    UpdateNode* node = open.back();
    const uint8_t marker = in.u1();
    if (marker == 1) {
      if (node->more) return std::nullopt;  // children after the "more" mark
      node->children.emplace_back();
      UpdateNode* child = &node->children.back();
      if (layout.withIds) readHead(in, *child);
      open.push_back(child);
    } else if (marker == 2) {
      // The mark excludes children sent in either order, and a second mark on the same node fails
      // too.
      if (node->more || !node->children.empty()) return std::nullopt;
      node->more = true;
    } else if (marker == 0) {
      readTail(in, layout, *node);
      open.pop_back();
    } else {
      return std::nullopt;
    }
  }
  if (in.failed()) return std::nullopt;
  return root;
}

// An empty outer optional means a malformed slot; an empty inner one is a valid "no tree".
std::optional<std::optional<UpdateNode>> readViewUpdateSlot(WireReader& in, const UpdateLayout& layout) {
  const uint8_t marker = in.u1();
  if (in.failed() || marker > 1) return std::nullopt;
  if (marker == 0) return std::optional<UpdateNode>();
  auto record = readViewUpdateRecord(in, layout);
  if (!record) return std::nullopt;
  return std::optional<UpdateNode>(std::move(*record));
}

// An empty path answers this node itself. The reference lasts only until its parent gains another
// child, since that push_back may move the siblings.
PathTree& PathTree::add(const std::vector<PathStep>& path) {
  PathTree* node = this;
  for (const PathStep& step : path) {
    PathTree* next = nullptr;
    for (PathTree& c : node->children) {
      if (c.method == step.method && c.line == step.line) next = &c;
    }
    if (next == nullptr) {
      node->children.push_back(PathTree{step.method, step.line, {}});
      next = &node->children.back();
    }
    node = next;
  }
  return *node;
}

void PathTree::encode(WireWriter& out) const {
  out.u1(1);
  // Children go out before the node's own method and line, so those two fields follow the closing
  // 0.
  for (const PathTree& c : children) c.encode(out);
  out.u1(0);
  out.native8(method).u2(line);
}

void printUpdateNode(std::ostream& out, const UpdateNode& node, int depth) {
  out << std::string(2 * depth, ' ') << "0x" << std::hex << node.method << std::dec << ":" << node.line << " "
      << node.time << "us " << node.count << (node.more ? " +" : "") << "\n";
  for (const UpdateNode& c : node.children) printUpdateNode(out, c, depth + 1);
}

}  // namespace frontend

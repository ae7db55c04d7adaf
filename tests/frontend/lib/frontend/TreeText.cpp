/*
 * Prints a call tree in preorder, one line per node below the root, with the root's time as the
 * heading and as the base of each percentage. printTreeText keeps its own stack of pointers into
 * the tree, and line formats a single node.
 */
#include "frontend/TreeText.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace frontend {

namespace {

std::string line(const UpdateNode& node, const MethodNames& names, int64_t total, int depth, bool withLines) {
  std::string name = node.method == 0 ? "(filtered methods)" : names.of(node.method);
  if (withLines) name += "  line " + std::to_string(node.line);
  // A total of zero or less gives 0.0 rather than a division by zero. 250 of 1000 prints as 25.0%
  // and 0.250 ms.
  const double share = total > 0 ? 100.0 * static_cast<double>(node.time) / static_cast<double>(total) : 0.0;
  char figures[96];
  std::snprintf(figures, sizeof figures, "  %5.1f%%  %.3f ms  %u inv.%s", share, static_cast<double>(node.time) / 1000.0,
                node.count, node.more ? "  ..." : "");
  return std::string(2 * depth, ' ') + name + figures;
}

}  // namespace

void printTreeText(std::ostream& out, const UpdateNode& root, const MethodNames& names, bool withLines) {
  out << "all threads  " << static_cast<double>(root.time) / 1000.0 << " ms\n";
  // Depth-first by hand, so that no tree is too deep to print.
  struct Item {
    const UpdateNode* node;
    int depth;
  };
  std::vector<Item> todo;
  auto pushChildren = [&todo](const UpdateNode& node, int depth) {
    std::vector<const UpdateNode*> children;
    for (const UpdateNode& c : node.children) children.push_back(&c);
    std::stable_sort(children.begin(), children.end(),
                     [](const UpdateNode* a, const UpdateNode* b) { return a->time > b->time; });
    // Pushed smallest first, so the largest is popped next and its whole subtree prints before its
    // siblings. Times 5, 9, 2 are pushed as 2, 5, 9.
    for (auto it = children.rbegin(); it != children.rend(); ++it) todo.push_back(Item{*it, depth});
  };
  pushChildren(root, 1);
  while (!todo.empty()) {
    // Copied out because pushChildren can reallocate the vector.
    Item item = todo.back();
    todo.pop_back();
    out << line(*item.node, names, root.time, item.depth, withLines) << "\n";
    pushChildren(*item.node, item.depth + 1);
  }
}

}  // namespace frontend

/*
 * Turns printed call trees into node trees, reduces them to chosen methods and prints them again
 * in the form of the expected files. splitTrees cuts the output into texts for parseTreeText,
 * whose roots projectedText folds into one merged tree. expectedTrees reads the other side of the
 * comparison, so both sides must keep the same layout of two blanks per level and one line per
 * method.
 */
#include "ProgramTrees.h"

#include <algorithm>
#include <sstream>

namespace instrtest {

namespace {

// The map sums siblings of one method under one key and yields them sorted by name, which is the
// order print needs.
struct Merged {
  unsigned long count = 0;
  std::map<std::string, Merged> children;
};

// Folds the node's subtree into `into`: nodes of ours become (or add to) a
// child named by their method, others pass their children on to `into`.
void fold(const ProgramNode& node, Merged& into, const std::function<bool(const std::string&)>& ours) {
  // A work list instead of recursion, so a deep call tree cannot exhaust the stack. The order of
  // visits does not matter because counts are only added. The stored pointers stay valid, as a
  // std::map does not move its values on insertion.
  std::vector<std::pair<const ProgramNode*, Merged*>> todo{{&node, &into}};
  while (!todo.empty()) {
    auto [n, target] = todo.back();
    todo.pop_back();
    Merged* below = target;
    if (ours(n->method)) {
      below = &target->children[n->method];
      below->count += n->count;
    }
    for (const auto& c : n->children) todo.emplace_back(c.get(), below);
  }
}

void print(std::ostream& out, const Merged& node, int depth) {
  for (const auto& [method, child] : node.children) {
    out << std::string(2 * depth, ' ') << method << " " << child.count << "\n";
    print(out, child, depth + 1);
  }
}

}  // namespace

std::vector<std::unique_ptr<ProgramNode>> parseTreeText(const std::string& text) {
  std::vector<std::unique_ptr<ProgramNode>> roots;
  std::vector<ProgramNode*> open;  // the last node at each depth
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find_first_not_of(' ');
    const size_t inv = line.rfind(" inv.");
    if (at == std::string::npos || at < 2 || inv == std::string::npos) continue;
    // Two blanks are depth 0, four are depth 1.
    const size_t depth = at / 2 - 1;
    auto node = std::make_unique<ProgramNode>();
    const size_t nameEnd = line.find(' ', at);
    node->method = line.substr(at, nameEnd - at);
    // The count is the word just before " inv.".
    const size_t countStart = line.rfind(' ', inv - 1) + 1;
    node->count = std::stoul(line.substr(countStart, inv - countStart));
    const size_t lineMark = line.find(" line ", nameEnd);
    if (lineMark != std::string::npos) node->line = static_cast<unsigned>(std::stoul(line.substr(lineMark + 6)));
    if (depth > open.size()) continue;  // a gap in the indentation: not a tree line
    // Drops the nodes at this depth and deeper, so the last one left is the parent: after depths
    // 0, 1, 2, a line of depth 1 keeps only the root.
    open.resize(depth);
    // Taken before the move below empties the unique_ptr.
    ProgramNode* raw = node.get();
    if (depth == 0) {
      roots.push_back(std::move(node));
    } else {
      open.back()->children.push_back(std::move(node));
    }
    open.push_back(raw);
  }
  return roots;
}

std::vector<std::string> splitTrees(const std::string& cliOutput) {
  std::vector<std::string> trees;
  std::istringstream in(cliOutput);
  for (std::string line; std::getline(in, line);) {
    // A step without data also gets an entry, so the n-th text still belongs to the n-th step.
    if (line.rfind("all threads", 0) == 0 || line == "no CPU data") trees.emplace_back();
    if (!trees.empty()) trees.back() += line + "\n";
  }
  return trees;
}

std::string projectedText(const std::vector<std::unique_ptr<ProgramNode>>& roots,
                          const std::function<bool(const std::string&)>& ours) {
  Merged top;
  for (const auto& r : roots) fold(*r, top, ours);
  std::ostringstream out;
  print(out, top, 0);
  return out.str();
}

std::vector<std::pair<std::string, std::string>> expectedTrees(const std::string& fileText) {
  std::vector<std::pair<std::string, std::string>> threads;
  std::istringstream in(fileText);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("thread ", 0) == 0) {
      threads.emplace_back(line.substr(7), "");
    } else if (!threads.empty()) {
      // Text before the first "thread " line is dropped.
      threads.back().second += line + "\n";
    }
  }
  return threads;
}

}  // namespace instrtest

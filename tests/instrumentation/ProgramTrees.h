// The call trees kelmorant-cli prints for a program's threads, cut down to
// the methods of the program's own classes: each such node hangs under its
// nearest ancestor among them, and siblings of one method (the same method
// called from several lines, or below several JDK frames) are summed into
// one. The result prints as the indented text of the expected trees written
// beside the programs: "thread NAME", then "  " per level before
// "pkg.Class.method COUNT", children by name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace instrtest {

struct ProgramNode {
  std::string method;
  unsigned long count = 0;
  unsigned line = 0;  // the call site's line, when the tree was printed with --lines
  std::vector<std::unique_ptr<ProgramNode>> children;
};

// One tree as kelmorant-cli's `tree` prints it (its "all threads" line and
// the indented nodes), every node kept; the roots are the top level's nodes.
std::vector<std::unique_ptr<ProgramNode>> parseTreeText(const std::string& text);

// The trees of consecutive `tree` steps of one kelmorant-cli run, in order.
std::vector<std::string> splitTrees(const std::string& cliOutput);

// The nodes whose method passes `ours`, each under its nearest such
// ancestor, equal siblings summed, as the expected trees' text.
std::string projectedText(const std::vector<std::unique_ptr<ProgramNode>>& roots,
                          const std::function<bool(const std::string&)>& ours);

// The threads an expected tree file names, in order, and its text per thread.
std::vector<std::pair<std::string, std::string>> expectedTrees(const std::string& fileText);

}  // namespace instrtest

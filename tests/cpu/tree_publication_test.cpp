// A thread's call tree grows on its own thread while another thread walks it
// without a lock, as the views do. Every node the walker reaches must be
// whole: its method one the owner entered, its parent the node it was reached
// from, its side record either absent or complete, and a child found by call
// site the one asked for. Under ThreadSanitizer
// (label threads) a node made reachable without a release store, or read
// without an acquire load, is reported.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CpuTestSupport.h"
#include "shared/CSTVisitor.h"
#include "shared/MonitorTimeValues.h"

namespace {

using cputest::RecorderTest;

constexpr int kMethods = 2000;

// Checks every node against the methods the owner enters; counts what it saw.
class WholeNodeWalker : public CSTVisitor {
 public:
  WholeNodeWalker(const CallStackTree* root, const std::set<const MethodDesc*>& known)
      : root_(root), known_(known) {}

  bool preVisit(CallStackTree* node) override {
    ++nodes;
    if (node == root_) return true;
    const CallStackTree* parent = node->getParent();
    if (known_.count(node->getMethodDesc()) == 0 || node->getLineNumber() != 0 || parent == nullptr ||
        (parent != root_ && known_.count(parent->getMethodDesc()) == 0)) {
      ++broken;
    }
    if (node->getValue() < 0) ++broken;
    if (const MonitorTimeValues* record = node->getMonitorTimeValues()) {
      if (record->getWaitingCount() < 0 || record->getWaitingTime() < 0) ++broken;
    }
    return true;
  }
  void postVisit(CallStackTree*) override {}

  long long nodes = 0;
  long long broken = 0;

 private:
  const CallStackTree* root_;
  const std::set<const MethodDesc*>& known_;
};

class TreePublication : public RecorderTest {};

TEST_F(TreePublication, AWalkerOnAnotherThreadMeetsOnlyWholeNodesWhileTheTreeGrows) {
  std::vector<MethodDesc*> methods;
  for (int i = 0; i < kMethods; ++i) methods.push_back(m("Grow.m" + std::to_string(i)));
  const std::set<const MethodDesc*> known(methods.begin(), methods.end());
  LiveThreadManager* owner = thread_.get();
  CallStackTree* top = root();
  std::atomic<bool> grown{false};

  // Each round adds a child of the root and, below it, a grandchild; every
  // tenth grandchild gets a side record, as a sleep inside a method does.
  std::thread recording([&] {
    for (int i = 0; i < kMethods; ++i) {
      MethodDesc* inner = methods[(i * 7 + 3) % kMethods];
      clocks_.advance(3);
      owner->methodEntry(nullptr, methods[i], 0, 0, false, true);
      clocks_.advance(2);
      owner->methodEntry(nullptr, inner, 0, 0, false, true);
      if (i % 10 == 0) owner->getCurrentNode()->addSleepingTime(5, 1);
      clocks_.advance(1);
      owner->methodExit(nullptr, inner, 0, true);
      owner->methodExit(nullptr, methods[i], 0, true);
    }
    grown = true;
  });

  long long walks = 0;
  long long broken = 0;
  long long lastSeen = 0;
  do {
    WholeNodeWalker walker(top, known);
    top->depthFirstTraversal(&walker);
    const CallStackTree* current = owner->getCurrentNode();
    if (current != top && current != nullptr && known.count(current->getMethodDesc()) == 0) ++broken;
    // A look-up by call site, as a view's path makes, goes through the index
    // the owner keeps of the root's long list while it adds to it.
    const MethodDesc* wanted = methods[static_cast<size_t>(walks % kMethods)];
    const CallStackTree* found = top->getChild(wanted, 0);
    if (found != nullptr && (found->getMethodDesc() != wanted || found->getParent() != top)) ++broken;
    broken += walker.broken;
    lastSeen = walker.nodes;
    ++walks;
  } while (!grown.load());
  recording.join();

  EXPECT_EQ(broken, 0) << "over " << walks << " walks";
  EXPECT_GE(walks, 1);
  EXPECT_LE(lastSeen, 1 + 2 * kMethods);
  // Once the owner is done, a walk sees the whole tree: a child per method
  // and a grandchild below each.
  WholeNodeWalker last(top, known);
  top->depthFirstTraversal(&last);
  EXPECT_EQ(last.nodes, 1 + 2 * kMethods);
  EXPECT_EQ(last.broken, 0);
  EXPECT_EQ(top->getChildrenSecondValue(false), static_cast<unsigned int>(kMethods));
}

}  // namespace

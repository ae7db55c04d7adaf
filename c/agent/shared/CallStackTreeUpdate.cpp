// The view update of CallStackTree: the cut, incremental encoding that the
// tree views of the front end receive.
#include <vector>

#include "shared/CallStackTree.h"
#include "shared/CallTreeHelper.h"
#include "shared/DataWriter.h"

namespace {

// Keeps "no threshold beyond the value test" apart from the negative
// thresholds that also drop children without data.
const int THRESHOLD_KEEP_EMPTY = -10;

struct UpdateArguments {
  DataWriter* out;
  int threshold;
  int minPerMille;
  CallStackTree::AnnotationIdMap* idMap;
  bool withIds;
};

// A node whose children are being written.
struct OpenNode {
  CallStackTree* node;
  CallStackTree* oldTree;
  int childDepth;
  int childMaxLevels;
  CallStackTree* nextChild;
};

bool passesThreshold(const CallStackTree* child, int threshold) {
  if (child->getValue() <= static_cast<long long>(threshold)) return false;
  if (threshold < 0 && threshold != THRESHOLD_KEEP_EMPTY && child->getSecondValue() == 0 &&
      child->getValue() <= 0) {
    return false;
  }
  return true;
}

// The node's share of its parent in per mille reaches the minimum. A node
// without parent, or whose parent has no time, always does. The product is
// taken in 128 bits so that no recorded value can overflow it.
bool hasShare(const CallStackTree* node, int minPerMille) {
  const CallStackTree* parent = node->getParent();
  if (parent == nullptr || parent->getValue() == 0) return true;
  const __int128 share = static_cast<__int128>(node->getValue()) * 1000 / parent->getValue();
  return share >= minPerMille;
}

bool isExpanded(const CallStackTree* node, int depth, int maxLevels, int minPerMille) {
  if (maxLevels == CallStackTree::UNLIMITED_LEVELS) return true;
  // Two levels beyond the limit are always offered, so the front end sees
  // what lies below the last level it asked for.
  if (static_cast<long long>(depth) < static_cast<long long>(maxLevels) + 3) return hasShare(node, minPerMille);
  return false;
}

int countAbove(const CallStackTree* node, int threshold) {
  int n = 0;
  for (const CallStackTree* c = node->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (c->getValue() > static_cast<long long>(threshold)) ++n;
  }
  return n;
}

void writeIds(const UpdateArguments& a, CallStackTree* node) {
  const std::vector<long long>* ids = a.idMap->get(node);
  if (a.withIds) {
    if (ids == nullptr) {
      a.out->writeU4(0);
      return;
    }
    a.out->writeU4(static_cast<int>(ids->size()));
    for (long long id : *ids) a.out->writeU4(static_cast<int>(id));
    return;
  }
  if (ids == nullptr || !CallTreeHelper::writeAnnotations(a.out, *ids)) a.out->writeU4(0);
}

void closeNode(const UpdateArguments& a, CallStackTree* node) {
  if (!a.withIds) node->writeEntry(a.out, CallStackTree::FLAGS_ALLOCATION_TREE);
  if (a.idMap != nullptr) writeIds(a, node);
}

// Writes the head of the node's record; answers true when its children
// follow (the node is then open), false when its record is complete.
bool openNode(const UpdateArguments& a, CallStackTree* node, CallStackTree* oldTree, int depth, int maxLevels,
              OpenNode* open) {
  if (maxLevels == CallStackTree::UNLIMITED_LEVELS_REQUESTED) maxLevels = CallStackTree::UNLIMITED_LEVELS;
  a.out->writeByte(1);
  if (a.withIds) node->writeEntry(a.out, CallStackTree::FLAGS_PATH_TREE);
  if (!isExpanded(node, depth, maxLevels, a.minPerMille)) {
    if (node->hasVisibleChildren(a.threshold)) a.out->writeByte(2);
    a.out->writeByte(0);
    closeNode(a, node);
    return false;
  }
  int childDepth = depth;
  int childMaxLevels = maxLevels;
  if (oldTree == nullptr) {
    // A chain of single children costs levels only while some are left;
    // anything wider costs one level.
    if (countAbove(node, a.threshold) == 1) {
      if (childMaxLevels > 0) --childMaxLevels;
    } else {
      ++childDepth;
    }
  }
  *open = OpenNode{node, oldTree, childDepth, childMaxLevels, node->getFirstChild()};
  return true;
}

void writeChildren(const UpdateArguments& a, std::vector<OpenNode>& stack) {
  while (!stack.empty()) {
    OpenNode& top = stack.back();
    CallStackTree* child = top.nextChild;
    while (child != nullptr && !passesThreshold(child, a.threshold)) child = child->getNextSibling();
    if (child == nullptr) {
      CallStackTree* done = top.node;
      stack.pop_back();
      a.out->writeByte(0);
      closeNode(a, done);
      continue;
    }
    top.nextChild = child->getNextSibling();
    CallStackTree* counterpart =
        top.oldTree == nullptr ? nullptr : top.oldTree->getChild(child->getMethodDesc(), child->getLineNumber());
    OpenNode opened;
    const int depth = top.childDepth;
    const int maxLevels = top.childMaxLevels;
    // `top` may move when the stack grows.
    if (openNode(a, child, counterpart, depth, maxLevels, &opened)) stack.push_back(opened);
  }
}

// The node's whole record.
void writeRecord(const UpdateArguments& a, CallStackTree* node, CallStackTree* oldTree, int depth, int maxLevels) {
  std::vector<OpenNode> stack;
  OpenNode opened;
  if (!openNode(a, node, oldTree, depth, maxLevels, &opened)) return;
  stack.push_back(opened);
  writeChildren(a, stack);
}

}  // namespace

void CallStackTree::writeUpdate(DataWriter* out, int threshold, CallStackTree* oldTree, int depth, int minPerMille,
                                int maxLevels, AnnotationIdMap* idMap, bool withIds) {
  writeRecord(UpdateArguments{out, threshold, minPerMille, idMap, withIds}, this, oldTree, depth, maxLevels);
}

void CallStackTree::writeChildrenUpdate(DataWriter* out, int threshold, CallStackTree* oldTree, int depth,
                                        int minPerMille, int maxLevels, AnnotationIdMap* idMap, bool withIds) {
  const UpdateArguments a{out, threshold, minPerMille, idMap, withIds};
  for (CallStackTree* child = getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (!passesThreshold(child, threshold)) continue;
    CallStackTree* counterpart =
        oldTree == nullptr ? nullptr : oldTree->getChild(child->methodDesc, child->lineNumber);
    writeRecord(a, child, counterpart, depth, maxLevels);
  }
}

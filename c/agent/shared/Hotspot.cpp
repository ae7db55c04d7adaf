/*
 * Sums one method's own value and call count over the tree nodes added to it, and builds the
 * backtrace tree only when it is needed. initialize must come first, since it sets the pool and
 * source tree used later, and then addCstOrigin accumulates. The backtrace root copies the sums
 * when it is built, so nodes added afterwards would not show in it. The tree is kept until it is
 * freed or the object is initialized again.
 */
#include "shared/Hotspot.h"

#include "shared/CSTBacktraceVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/DataWriter.h"

namespace {

// One walker builds every backtrace; views run on the communication thread
// only, so it is never used twice at once.
CSTBacktraceVisitor& backtraceVisitor() {
  static CSTBacktraceVisitor visitor;
  return visitor;
}

}  // namespace

Hotspot::Hotspot()
    : mergedCallStackTree(nullptr),
      sourceCallStackTree(nullptr),
      methodDesc(nullptr),
      value(0),
      numCalls(0),
      subtractChildCalls(false),
      lookThroughFiltered(false),
      subtractChildValue(false),
      nextInstance(nullptr),
      nodePool(nullptr) {}

// Deletes a tree that is still held; a holder that wants its nodes back in the pool calls
// freeMergedCallStackTee first.
Hotspot::~Hotspot() { delete mergedCallStackTree; }

void Hotspot::initialize(MethodDesc* method, InstancePool<CallStackTree>* pool, CallStackTree* source,
                         bool subtractCalls, bool lookThrough, bool subtractValue) {
  // Must precede the change of nodePool, because the old tree's nodes belong to the old pool.
  if (mergedCallStackTree != nullptr) freeMergedCallStackTee();
  methodDesc = method;
  nodePool = pool;
  sourceCallStackTree = source;
  subtractChildCalls = subtractCalls;
  lookThroughFiltered = lookThrough;
  subtractChildValue = subtractValue;
  value = 0;
  numCalls = 0;
}

// A node of 100 whose children account for 50 has a self value of 50 with subtraction, and 100
// without.
long long Hotspot::selfTime(const CallStackTree* node, bool subtractValue, bool lookThrough) {
  return node->getValue() - (subtractValue ? node->getChildrenValue(lookThrough) : 0);
}

unsigned int Hotspot::selfCalls(const CallStackTree* node, bool subtractCalls, bool lookThrough) {
  return node->getSecondValue() - (subtractCalls ? node->getChildrenSecondValue(lookThrough) : 0);
}

void Hotspot::addCstOrigin(const CallStackTree* node) {
  value += selfTime(node, subtractChildValue, lookThroughFiltered);
  numCalls += selfCalls(node, subtractChildCalls, lookThroughFiltered);
}

void Hotspot::freeMergedCallStackTee() {
  CallStackTree* root = mergedCallStackTree;
  if (root == nullptr) return;
  // Cleared before the nodes are released, so the member never points at a freed tree.
  mergedCallStackTree = nullptr;
  if (nodePool == nullptr) {
    delete root;
    return;
  }
  root->freeAll(nodePool);
}

// Replaces the pointer without freeing an earlier tree, so callers check first that there is none.
// It needs the pool set by initialize.
void Hotspot::mergeOrigins(OriginMap* origins) {
  CallStackTree* root = nodePool->getInstance();
  root->initialize(nullptr, nullptr, methodDesc, 0);
  root->setValue(value);
  root->setSecondValue(numCalls);
  mergedCallStackTree = root;
  CSTBacktraceVisitor& visitor = backtraceVisitor();
  visitor.initialize(root, nodePool, methodDesc, subtractChildCalls, lookThroughFiltered, subtractChildValue);
  visitor.setOriginMap(origins);
  if (sourceCallStackTree != nullptr) sourceCallStackTree->depthFirstTraversal(&visitor);
  // The walker is shared and outlives the call, while the map belongs to the caller; left set, it
  // would dangle.
  visitor.setOriginMap(nullptr);
}

// origins is filled only when this call builds the tree; an existing tree leaves it untouched.
CallStackTree* Hotspot::getMergedCallStackTree(OriginMap* origins) {
  if (mergedCallStackTree == nullptr) mergeOrigins(origins);
  return mergedCallStackTree;
}

void Hotspot::writeWithoutBacktrace(DataWriter* out) {
  out->writeByte(1);
  out->writeByte(2);
  out->writeByte(0);
  out->writeID(methodDesc);
  out->writeU2(0);
  out->writeJLong(value);
  out->writeU4(static_cast<int>(numCalls));
}

// The leading 0 byte ends the rows; zeroed node fields and the total follow.
void Hotspot::writeListEnd(DataWriter* out, long long total) {
  out->writeByte(0);
  out->writeID(nullptr);
  out->writeU2(0);
  out->writeJLong(0);
  out->writeU4(0);
  out->writeJLong(total);
}

void Hotspot::write(DataWriter* out, CallStackTree* expandedTree, bool fullBacktraces) {
  if (fullBacktraces) {
    getMergedCallStackTree(nullptr)->writeUpdate(out, 0, nullptr, 0, 0, CallStackTree::UNLIMITED_LEVELS, nullptr,
                                                 false);
    return;
  }
  CallStackTree* shown = expandedTree != nullptr ? expandedTree->getChild(methodDesc, 0) : nullptr;
  if (shown != nullptr) {
    getMergedCallStackTree(nullptr)->writeUpdate(out, 0, shown, 0, 0, 0, nullptr, false);
    return;
  }
  writeWithoutBacktrace(out);
}

// Puts larger values first. The comparison is strict, as the standard sorts require.
bool hotspotComp(const Hotspot* a, const Hotspot* b) { return a->getValue() > b->getValue(); }

#include "shared/Hotspot.h"

#include "shared/CallStackTree.h"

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

Hotspot::~Hotspot() { delete mergedCallStackTree; }

void Hotspot::initialize(MethodDesc* method, InstancePool<CallStackTree>* pool, CallStackTree* source,
                         bool subtractCalls, bool lookThrough, bool subtractValue) {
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
  mergedCallStackTree = nullptr;
  if (nodePool == nullptr) {
    delete root;
    return;
  }
  root->freeAll(nodePool);
}

bool hotspotComp(const Hotspot* a, const Hotspot* b) { return a->getValue() > b->getValue(); }

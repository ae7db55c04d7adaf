#ifndef KELMORANT_SHARED_HOTSPOT_H
#define KELMORANT_SHARED_HOTSPOT_H

#include "shared/InstancePool.h"

class CallStackTree;
class MethodDesc;

// One method's accumulated self time (or inclusive time) and invocation
// count in a tree, with the backtrace tree of its callers once built. Hot
// spots come from a pool while a view is computed.
class Hotspot {
 public:
  Hotspot();
  Hotspot(const Hotspot&) = delete;
  Hotspot& operator=(const Hotspot&) = delete;
  // Deletes the backtrace tree whole.
  ~Hotspot();

  // Method (null for the root entry), pool for backtrace nodes, the tree it
  // is collected from, and what a node contributes: its own invocations only
  // (subtractChildCalls), looking through filtered children when
  // subtracting, self time (subtractChildValue) rather than inclusive time.
  // Value and calls start at 0; a former backtrace tree goes back to its pool.
  void initialize(MethodDesc* method, InstancePool<CallStackTree>* nodePool, CallStackTree* source,
                  bool subtractChildCalls, bool lookThroughFiltered, bool subtractChildValue);

  // The self values of a node under the three switches.
  static long long selfTime(const CallStackTree* node, bool subtractChildValue,
                            bool lookThroughFiltered);
  static unsigned int selfCalls(const CallStackTree* node, bool subtractChildCalls,
                                bool lookThroughFiltered);
  // Adds one node's self time and self calls.
  void addCstOrigin(const CallStackTree* node);

  long long getValue() const { return value; }
  unsigned int getNumCalls() const { return numCalls; }
  MethodDesc* getMethodDesc() const { return methodDesc; }
  CallStackTree* getSourceCallStackTree() const { return sourceCallStackTree; }
  CallStackTree* getMergedCallStackTree() const { return mergedCallStackTree; }
  // Takes ownership of a backtrace tree built from nodePool.
  void setMergedCallStackTree(CallStackTree* root) { mergedCallStackTree = root; }
  InstancePool<CallStackTree>* getNodePool() const { return nodePool; }
  bool getSubtractChildCalls() const { return subtractChildCalls; }
  bool getLookThroughFiltered() const { return lookThroughFiltered; }
  bool getSubtractChildValue() const { return subtractChildValue; }
  // Returns the backtrace tree to nodePool and forgets it.
  void freeMergedCallStackTee();

  Hotspot* getNextInstance() const { return nextInstance; }
  void setNextInstance(Hotspot* next) { nextInstance = next; }

 private:
  CallStackTree* mergedCallStackTree;  // owned
  CallStackTree* sourceCallStackTree;
  MethodDesc* methodDesc;
  long long value;
  unsigned int numCalls;
  bool subtractChildCalls;
  bool lookThroughFiltered;
  bool subtractChildValue;
  Hotspot* nextInstance;
  InstancePool<CallStackTree>* nodePool;
};

// Orders hot spots by descending value (true when a's value is greater).
bool hotspotComp(const Hotspot* a, const Hotspot* b);

#endif

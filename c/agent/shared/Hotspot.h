#ifndef KELMORANT_SHARED_HOTSPOT_H
#define KELMORANT_SHARED_HOTSPOT_H

#include <vector>

#include "shared/InstancePool.h"
#include "shared/PointerHashMap.h"

class CallStackTree;
class DataWriter;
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
  // Adds a time and calls (a node's own, or a callee's to take off).
  void addValues(long long time, unsigned int calls) {
    value += time;
    numCalls += calls;
  }

  // Backtrace node to the source nodes whose caller chains it stands for.
  typedef PointerHashMap<std::vector<CallStackTree*>, void*> OriginMap;

  // The hot spot as one record of a hot-spot list: with full backtraces, or
  // when the front end shows it expanded (a top-level node of expandedTree
  // with its method and line 0), its backtrace tree as a view update, the
  // expanded part again plus up to three levels; otherwise a closed node.
  // expandedTree may be null.
  void write(DataWriter* out, CallStackTree* expandedTree, bool fullBacktraces);
  // A closed node with the more-children mark: u1 1, u1 2, u1 0, method,
  // line 0, value, calls.
  void writeWithoutBacktrace(DataWriter* out);
  // Builds the backtrace tree from the source tree (which must still be
  // alive). origins, when not null, receives for each backtrace node the
  // list of source nodes that reached it (lists made with new, owned by
  // the caller).
  void mergeOrigins(OriginMap* origins);
  // The backtrace tree, built first when missing.
  CallStackTree* getMergedCallStackTree(OriginMap* origins);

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

#ifndef KELMORANT_SHARED_ALLOCSELHELPER_H
#define KELMORANT_SHARED_ALLOCSELHELPER_H

class CallStackTree;
class MethodDesc;

// The method record that stands for a node of a method-level tree at an
// aggregation level, as the heap walker's selections name them.
class AllocSelHelper {
 public:
  // The node's method at level 0 or for the special records 0 and 1 and
  // pseudo classes; its class's or package's record at levels 1 and 2; at
  // level 3 the class record of the nearest node (itself or an ancestor)
  // whose class has a component kind, null when none does.
  static MethodDesc* getCumulMethodDesc(const CallStackTree* node, int level);
  // As getCumulMethodDesc; with skipFiltered, a filtered record gives way to
  // its callers' until one is not filtered (or is 0 or 1, or none is left).
  static MethodDesc* getSelMethodDesc(const CallStackTree* node, int level, bool skipFiltered);
};

#endif

#ifndef KELMORANT_SHARED_CUMULHELPER_H
#define KELMORANT_SHARED_CUMULHELPER_H

#include <vector>

#include "shared/InstancePool.h"

class CallStackTree;

class CumulHelper {
 public:
  // Appends the node, its parent and so on to `path`, stopping before the
  // first node without method (the root is not included). With a target,
  // recreates the path below it, outermost caller first, making missing
  // nodes from the pool, and answers the node reached last (the target
  // itself for an empty path; null without a target).
  static CallStackTree* getBackTrace(std::vector<CallStackTree*>& path, CallStackTree* node,
                                     CallStackTree* target, InstancePool<CallStackTree>* pool);
};

#endif

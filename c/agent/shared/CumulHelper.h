#ifndef KELMORANT_SHARED_CUMULHELPER_H
#define KELMORANT_SHARED_CUMULHELPER_H

#include <utility>
#include <vector>

#include "shared/InstancePool.h"

class CallStackTree;
class MethodDesc;
class ProfilingSession;

class DataReader;

class CumulHelper {
 public:
  // Appends the node, its parent and so on to `path`, stopping before the
  // first node without method (the root is not included). With a target,
  // recreates the path below it, outermost caller first, making missing
  // nodes from the pool, and answers the node reached last (the target
  // itself for an empty path; null without a target).
  static CallStackTree* getBackTrace(std::vector<CallStackTree*>& path, CallStackTree* node,
                                     CallStackTree* target, InstancePool<CallStackTree>* pool);

  // (method, line) steps from the top of a displayed tree down to a node.
  typedef std::vector<std::pair<MethodDesc*, int>> SelectionPath;
  // Reads `steps` (method ID, u2 line) pairs of a request whole, before any
  // is followed, so that a request cut short is told apart from a path that
  // leaves the tree early; stops at the reader's first failure.
  static SelectionPath readSelectionPath(DataReader* in, int steps);
  // The node of the method-level tree `tree` that a selection made in the
  // tree shown at `level` (with the view filters then set) denotes: at level
  // 0 without view filters the node the path leads to; otherwise the path is
  // followed in a temporary re-merge of the tree and the answer is the node
  // merged last into the node found. Null for an empty path or a miss.
  static CallStackTree* getUncumulOldSelectionTree(int level, const SelectionPath& path, CallStackTree* tree,
                                                   ProfilingSession* session, InstancePool<CallStackTree>* pool);
};

#endif

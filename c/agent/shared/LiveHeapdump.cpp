/*
 * Folds a call path from any call tree into the merged allocation tree and returns the node where
 * it ends. The path is gathered from the leaf upwards, then replayed from the merged root down,
 * with missing nodes created. The scratch vector and the tree are shared, so the heap monitor must
 * cover all of it.
 */
#include "shared/LiveHeapdump.h"

#include "shared/CallStackTree.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveHeapdumpHelper.h"
#include "shared/ProfilingSession.h"

LiveHeapdump::LiveHeapdump(ProfilingSession* session) : Heapdump(session) {
  LiveHeapdumpHelper::liveHeapdump = this;
}

namespace {

void count(CallStackTree* node, int size) {
  if (size < 0) return;
  node->setSecondValue(node->getSecondValue() + 1);
  node->setValue(node->getValue() + size);
}

}  // namespace

CallStackTree* LiveHeapdump::mergeAllocationBacktrace(JNIEnv* env, CallStackTree* node, int size, bool lock) {
  if (lock) _session->enterMonitor(HEAP_MONITOR, env);
  CallStackTree* result;
  MethodDesc* special = nullptr;
  const bool marker = reinterpret_cast<uintptr_t>(node) == 1;
  if (marker || node == nullptr || node->getMethodDesc() == nullptr) {
    special = marker ? CallStackTree::unrecordedMarker() : nullptr;
    result = _mergedRoot->getOrAddChild(special, 0, &_nodePool);
    addMergedNode(result);
    count(result, size);
  } else {
    std::vector<CallStackTree*>& path = LiveHeapdumpHelper::allocationBacktrace;
    path.clear();
    CallStackTree* at = node;
    while (at != nullptr && at->getMethodDesc() != nullptr) {
      path.push_back(at);
      at = at->getParent();
    }
    // The climb ended at the merged root, so the node is already merged and must not be counted
    // again.
    if (at == _mergedRoot) {
      result = node;
    } else {
      result = _mergedRoot;
      // Size 24 on the path A, B, C adds 1 and 24 to all three, not to the root.
      for (auto it = path.rbegin(); it != path.rend(); ++it) {
        result = result->getOrAddChild((*it)->getMethodDesc(), (*it)->getLineNumber(), &_nodePool);
        addMergedNode(result);
        count(result, size);
      }
    }
  }
  if (lock) _session->exitMonitor(HEAP_MONITOR, env);
  return result;
}

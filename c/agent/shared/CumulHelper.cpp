#include "shared/CumulHelper.h"

#include "shared/CallStackTree.h"

CallStackTree* CumulHelper::getBackTrace(std::vector<CallStackTree*>& path, CallStackTree* node,
                                         CallStackTree* target, InstancePool<CallStackTree>* pool) {
  if (node == nullptr) return target;
  const size_t first = path.size();
  for (CallStackTree* step = node; step != nullptr && step->getMethodDesc() != nullptr;
       step = step->getParent()) {
    path.push_back(step);
  }
  if (target == nullptr) return nullptr;
  for (size_t i = path.size(); i > first; --i) {
    const CallStackTree* step = path[i - 1];
    target = target->getOrAddChild(step->getMethodDesc(), step->getLineNumber(), pool);
  }
  return target;
}

#ifndef KELMORANT_SHARED_CSTBACKTRACEVISITOR_H
#define KELMORANT_SHARED_CSTBACKTRACEVISITOR_H

#include <vector>

#include "shared/CSTVisitor.h"
#include "shared/InstancePool.h"
#include "shared/PointerHashMap.h"

class MethodDesc;

// Builds the backtrace tree of one method over the visited tree: the
// method's callers on the first level, their callers below, each node
// carrying the self values of the invocations reached through that path.
class CSTBacktraceVisitor : public CSTVisitor {
 public:
  // Backtrace node to the source nodes that contributed to it.
  typedef PointerHashMap<std::vector<CallStackTree*>, void*> OriginMap;

  CSTBacktraceVisitor();

  // backtrace root, node pool, method, subtractChildCalls, filtered,
  // subtractChildValue; clears the origin map.
  void initialize(CallStackTree* backtraceRoot, InstancePool<CallStackTree>* nodePool,
                  MethodDesc* method, bool subtractChildCalls, bool filtered,
                  bool subtractChildValue);
  // Optional, after initialize: lists made with new, owned by the caller.
  void setOriginMap(OriginMap* origins) { _origins = origins; }

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

 private:
  OriginMap* _origins;
  CallStackTree* _root;
  InstancePool<CallStackTree>* _nodePool;
  MethodDesc* _method;
  bool _subtractChildCalls;
  bool _filtered;
  bool _subtractChildValue;
};

#endif

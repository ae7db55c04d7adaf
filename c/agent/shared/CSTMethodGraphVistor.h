#ifndef KELMORANT_SHARED_CSTMETHODGRAPHVISTOR_H
#define KELMORANT_SHARED_CSTMETHODGRAPHVISTOR_H

#include "shared/CSTVisitor.h"
#include "shared/HashMap.h"
#include "shared/MethodGraphEdge.h"
#include "shared/PointerHashMap.h"

class MethodDesc;

// One method of the method graph: its time over all call paths, its own
// time and its invocations.
struct MethodGraphNodeData {
  MethodDesc* method = nullptr;
  long long totalTime = 0;
  long long selfTime = 0;
  unsigned int count = 0;
};

// Folds a call tree into the method graph: one record per method and one
// edge per caller-to-callee pair. Under recursion a method's (or an edge's)
// time counts once per call path, at its outermost occurrence; so do its
// invocations when only outermost invocations count (the thread-state
// modes other than runnable and all states).
class CSTMethodGraphVistor : public CSTVisitor {
 public:
  typedef HashMap<MethodGraphEdge, MethodGraphEdge> EdgeMap;  // the edge is its own key
  typedef PointerHashMap<MethodGraphNodeData, void*> MethodMap;

  // The maps are the caller's and receive records made with new.
  CSTMethodGraphVistor(bool countOutermostOnly, EdgeMap* edges, MethodMap* methods)
      : _countOutermostOnly(countOutermostOnly), _edges(edges), _methods(methods) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

 private:
  void addEdge(CallStackTree* node, CallStackTree* parent);
  void addMethod(CallStackTree* node, CallStackTree* parent);

  bool _countOutermostOnly;
  EdgeMap* _edges;
  MethodMap* _methods;
  MethodGraphEdge _key;
};

#endif

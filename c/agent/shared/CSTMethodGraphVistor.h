#ifndef KELMORANT_SHARED_CSTMETHODGRAPHVISTOR_H
#define KELMORANT_SHARED_CSTMETHODGRAPHVISTOR_H

#include <memory>
#include <vector>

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
  // The first edges out of the method: most methods call a few others, and
  // finding the edge here spares a look-up in the edge map per node.
  static constexpr int kKnownCallees = 8;
  MethodGraphEdge* callees[kKnownCallees];
  int knownCallees = 0;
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

  // The maps are the caller's; the records they receive belong to the
  // visitor and live as long as it does.
  CSTMethodGraphVistor(bool countOutermostOnly, EdgeMap* edges, MethodMap* methods)
      : _countOutermostOnly(countOutermostOnly), _edges(edges), _methods(methods) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override { _path.pop_back(); }

 private:
  // above: the same pair, or the same method, lies further up the path.
  void addEdge(CallStackTree* node, CallStackTree* parent, MethodGraphNodeData* callerData, bool above);
  // The method's record, with the node's figures added.
  MethodGraphNodeData* addMethod(CallStackTree* node, CallStackTree* parent, bool above);

  // Records in blocks, in the order they are made: a graph has an edge for
  // most nodes of a large tree, and the look-ups stay close together.
  template <class T>
  struct Blocks {
    static constexpr size_t kSize = 4096;
    std::vector<std::unique_ptr<T[]>> blocks;
    size_t used = kSize;
    T* next() {
      if (used == kSize) {
        blocks.emplace_back(new T[kSize]);
        used = 0;
      }
      return &blocks.back()[used++];
    }
  };

  bool _countOutermostOnly;
  Blocks<MethodGraphEdge> _edgeRecords;
  Blocks<MethodGraphNodeData> _methodRecords;
  EdgeMap* _edges;
  MethodMap* _methods;
  // The method records of the nodes on the path to the visited node (null
  // for the root and summary nodes): a node's time leaves its caller's
  // self time without a walk over the caller's children.
  std::vector<MethodGraphNodeData*> _path;
  MethodGraphEdge _key;
};

#endif

#ifndef KELMORANT_SHARED_CSTMETHODGRAPHVISTOR_H
#define KELMORANT_SHARED_CSTMETHODGRAPHVISTOR_H

#include <memory>
#include <vector>

#include "shared/CSTVisitor.h"
#include "shared/HashMap.h"
#include "shared/MethodGraphEdge.h"
#include "shared/PointerHashMap.h"

class MethodDesc;
struct MethodGraphNodeData;

// An edge as the graph walk makes it: with how many nodes of the current
// path are calls along it, and its callee's record, so that most nodes find
// both records through their caller's without a look-up.
struct MethodGraphWalkEdge : MethodGraphEdge {
  MethodGraphWalkEdge() {}  // sets nothing
  MethodGraphWalkEdge(MethodDesc* from, MethodDesc* to) : MethodGraphEdge(from, to) {}
  int onPath = 0;
  MethodGraphNodeData* calleeData = nullptr;
};

// One method of the method graph: its time over all call paths, its own
// time and its invocations.
struct MethodGraphNodeData {
  // The figures and the walk's counter first, in the record's first cache
  // line: a node reads and changes them all.
  MethodDesc* method = nullptr;
  long long totalTime = 0;
  long long selfTime = 0;
  unsigned int count = 0;
  // Nodes of the walk's current path with this method.
  int onPath = 0;
  int knownCallees = 0;
  // The first edges out of the method and their callees: most methods call
  // a few others, and finding the edge here spares a look-up in the edge map
  // per node (the callees kept apart, so that the search reads no edge).
  static constexpr int kKnownCallees = 8;
  MethodDesc* calleeMethods[kKnownCallees];
  MethodGraphWalkEdge* callees[kKnownCallees];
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
  void postVisit(CallStackTree*) override;

 private:
  // One node of the path to the visited node: its method's record (null for
  // the root and summary nodes) and the edge from its caller (null for the
  // root).
  struct PathEntry {
    MethodGraphNodeData* method;
    MethodGraphWalkEdge* edge;
  };

  // The edge of the node's caller-to-callee pair, made when missing.
  MethodGraphWalkEdge* findEdge(CallStackTree* node, CallStackTree* parent, MethodGraphNodeData* callerData);
  // above: the same pair lies further up the path.
  void addCalls(MethodGraphWalkEdge* edge, CallStackTree* node, bool above);
  // The method's record, made when missing.
  MethodGraphNodeData* findMethod(MethodDesc* method);
  // above: the same method lies further up the path.
  void addFigures(MethodGraphNodeData* data, CallStackTree* node, bool above);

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
  Blocks<MethodGraphWalkEdge> _edgeRecords;
  Blocks<MethodGraphNodeData> _methodRecords;
  EdgeMap* _edges;
  MethodMap* _methods;
  // The path to the visited node: a node's time leaves its caller's self
  // time without a walk over the caller's children, and the records count
  // their nodes on the path, which tells whether a method or a pair lies
  // further up without a walk up the path.
  std::vector<PathEntry> _path;
  MethodGraphEdge _key;
};

#endif

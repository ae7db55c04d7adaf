#ifndef KELMORANT_SHARED_CSTMERGEVISITOR_H
#define KELMORANT_SHARED_CSTMERGEVISITOR_H

#include <vector>

#include "shared/CSTVisitor.h"
#include "shared/InstancePool.h"
#include "shared/PointerHashMap.h"

class MethodDesc;
class ProfilingSession;

// Adds a source tree into a target tree: every CPU view starts from the
// merge of the chosen threads' trees, and merged trees are merged again to
// aggregate them or apply view filters. By the thread-state mode it selects
// what a node contributes; it folds filtered and view-filtered methods into
// their callers, aggregates methods to their class, package or component,
// keeps the slowest invocations of exceptional methods in separate slots and
// carries annotation ids into a side map.
//
// A merge runs preVisit on the source root, the children's traversals and
// postVisit on the root, which is what depthFirstTraversal on the root does
// (mergeTree). preVisit pushes one flag per node it accepts and postVisit
// pops it, so the two always pair.
class CSTMergeVisitor : public CSTVisitor {
 public:
  // Target node to the annotation ids merged into it (values owned by
  // whoever fills the map).
  typedef PointerHashMap<std::vector<long long>, void*> AnnotationIdMap;
  typedef PointerHashMap<CallStackTree, void*> NodeMap;
  typedef PointerHashMap<std::vector<CallStackTree*>, void*> NodeListMap;

  // Aggregation levels.
  static constexpr int LEVEL_METHOD = 0;
  static constexpr int LEVEL_CLASS = 1;
  static constexpr int LEVEL_PACKAGE = 2;
  static constexpr int LEVEL_COMPONENT = 3;

  CSTMergeVisitor();

  // session, target root (the first current target), pool for new target
  // nodes, aggregation level, view filters, thread-state mode, id map, take a
  // source node's ids from the source id map (else from its side record),
  // source id map (null: the id map), remove a source node's entry from the
  // source id map once its ids are taken. Clears the marked nodes, the source
  // root, the walk state and the three optional maps, and asks the session
  // for its all-URLs setting.
  void initialize(ProfilingSession* session, CallStackTree* targetRoot,
                  InstancePool<CallStackTree>* pool, int level, bool useViewFilters, int mode,
                  AnnotationIdMap* idMap, bool idsFromMap, AnnotationIdMap* sourceIdMap,
                  bool removeTakenIds);

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree* node) override;

  // Merges the tree below and including `sourceRoot` into the target.
  void mergeTree(CallStackTree* sourceRoot);

  // A source node whose target the caller wants back (getMarkedTarget).
  void setMarkedSource(CallStackTree* node) { _markedSource = node; }
  CallStackTree* getMarkedTarget() const { return _markedTarget; }
  CallStackTree* getTarget() const { return _target; }
  // Optional records of the merge, set after initialize: each source node's
  // target; each target's last source; each target's list of sources
  // (lists made with new, owned by the caller).
  void setSourceToTarget(NodeMap* map) { _sourceToTarget = map; }
  void setTargetToSource(NodeMap* map) { _targetToSource = map; }
  void setTargetToSources(NodeListMap* map) { _targetToSources = map; }
  // Set after initialize: keeps probe nodes without visible callees, which
  // the session's setting would otherwise fold away.
  void setAllUrls(bool on) { _allUrls = on; }

 private:
  // Where the target goes for a node that is neither the source root nor folded.
  CallStackTree* exceptionalTarget(CallStackTree* source, MethodDesc* method);
  CallStackTree* evictSlot(CallStackTree* slot, MethodDesc* method);
  bool isVisible(const MethodDesc* method) const;
  bool passesParentTest(const MethodDesc* method) const;
  void carryAnnotationIds(CallStackTree* source);

  CallStackTree* _markedSource;
  CallStackTree* _markedTarget;
  CallStackTree* _target;  // null disables the merge
  InstancePool<CallStackTree>* _pool;
  CallStackTree* _sourceRoot;
  bool _useViewFilters;
  int _mode;
  int _level;
  bool _removeTakenIds;
  bool _allUrls;
  AnnotationIdMap* _idMap;
  AnnotationIdMap* _sourceIdMap;
  bool _idsFromMap;
  std::vector<int> _mergedFlags;
  NodeMap* _sourceToTarget;
  NodeMap* _targetToSource;
  NodeListMap* _targetToSources;
  ProfilingSession* _session;
};

#endif

#ifndef KELMORANT_SHARED_REQUESTSTATE_H
#define KELMORANT_SHARED_REQUESTSTATE_H

#include "shared/CSTMergeVisitor.h"
#include "shared/InstancePool.h"
#include "shared/PointerHashSet.h"

class CallStackTree;
class ThreadManager;

// What one CPU view keeps between two requests of the front end: the merge of
// the chosen threads' trees, that merge re-merged at the aggregation level,
// the trees that the last update was written from, the node the front end is
// to select and the thread in which a searched call site was found. The
// invocation tree, hot spots and method graph share one state; the probe
// payload views have their own.
//
// Trees are owned; their nodes come from the CPU part's node pool, which
// every operation that frees nodes is handed. Invariant: nothing here points
// into a tree that has been released. Releasing or rebuilding the merged or
// the aggregated tree therefore also drops what was built from them (the
// view-filtered tree, the sent tree, the selected node) and advances the
// generation, which views that keep pointers of their own (the hot-spot map)
// compare against.
//
// No locking: only the thread that serves the front end uses a state (the
// data reset after a disconnect runs on that thread too).
class RequestState {
 public:
  typedef CSTMergeVisitor::AnnotationIdMap AnnotationIdMap;

  RequestState();
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;
  // Deletes the trees (to the heap) and the id lists.
  ~RequestState();

  // The merge of the chosen threads at method level; null before the first
  // request and after a release.
  CallStackTree* getMergedTree() const { return mergedTree; }
  // Releases the merged tree with everything built from it, empties the id
  // map and answers the new empty root that takes its place.
  CallStackTree* renewMergedTree(InstancePool<CallStackTree>* pool);
  CallStackTree* getAggregatedTree() const { return aggregatedTree; }
  // Releases a former aggregated tree (and what was built from it) and
  // answers a new empty root in its place.
  CallStackTree* renewAggregatedTree(InstancePool<CallStackTree>* pool);
  // Removes the aggregated tree's id-map entries and returns its nodes.
  void releaseAggregatedTree(InstancePool<CallStackTree>* pool);
  // The tree the views show: the aggregated tree, or the merged tree at
  // method level.
  CallStackTree* getDisplayedTree() const { return aggregatedTree != nullptr ? aggregatedTree : mergedTree; }

  // The nodes the front end shows expanded, as it sent them (method IDs are
  // the front end's and only compared); never null once set.
  CallStackTree* getExpandedTree() const { return expandedTree; }
  void setExpandedTree(CallStackTree* root, InstancePool<CallStackTree>* pool);

  // The displayed tree re-merged with the view filters, while filters are set.
  CallStackTree* getViewFilteredTree() const { return viewFilteredTree; }
  // Releases a former view-filtered tree and answers a new empty root.
  CallStackTree* renewViewFilteredTree(InstancePool<CallStackTree>* pool);
  // Removes the view-filtered tree's id-map entries and returns its nodes;
  // the sent tree goes with it when it was that tree.
  void releaseViewFilteredTree(InstancePool<CallStackTree>* pool);
  // The tree the last update was written from; expansions start there.
  // Null when none was sent or it has been released since.
  CallStackTree* getSentTree() const { return sentTree; }
  void setSentTree(CallStackTree* root) { sentTree = root; }

  // The threads of the request; empty means all threads.
  PointerHashSet<ThreadManager>* getSelectedThreads() const { return selectedThreads; }
  // Takes ownership of the set, deleting the former one.
  void replaceSelectedThreads(PointerHashSet<ThreadManager>* threads);

  // The merge of the threads whose trees are held in the swap file, kept
  // until the mode or the set of such threads changes.
  CallStackTree* getDeadThreadsTree() const { return deadThreadsTree; }
  // Releases a former dead-threads tree with its ids and threads and answers
  // a new empty root, to be merged in the given mode.
  CallStackTree* renewDeadThreadsTree(InstancePool<CallStackTree>* pool, int mode);
  void releaseDeadThreadsTree(InstancePool<CallStackTree>* pool);
  // The mode the dead-threads tree was merged in.
  int getDeadThreadsMode() const { return deadThreadsMode; }
  PointerHashSet<ThreadManager>* getStoredThreadsMerged() { return &storedThreadsMerged; }
  AnnotationIdMap* getDeadThreadsIdMap() { return &deadThreadsIdMap; }
  // Annotation ids of the merged, aggregated and view-filtered trees' nodes.
  AnnotationIdMap* getIdMap() { return &idMap; }

  // What a CPU data reset does: the thread selection is emptied and every
  // tree is released, so the next request rebuilds from the threads.
  void reset(InstancePool<CallStackTree>* pool);

  // Advances whenever the merged or the aggregated tree is released.
  unsigned int getGeneration() const { return generation; }

  // Empties an id map, deleting its lists.
  static void clearIdMap(AnnotationIdMap* map);
  // Removes the entries of the tree's nodes that carry an annotation id or
  // have no method, deleting their lists (CSTRemoveMarkVistor).
  static void removeMarks(CallStackTree* tree, AnnotationIdMap* map);

  int threshold;  // of the tree's children, set by every request
  int mode;       // thread-state mode
  int level;      // aggregation level
  // The node to select in the displayed tree (in the sent tree once an
  // update has mapped it there), or null.
  CallStackTree* selectedNode;
  // The thread in which the searched call site was found, or null.
  ThreadManager* foundThread;
  // The request named threads, none of which the CPU part knows: the views
  // answer as without CPU data rather than for all threads.
  bool namedNoKnownThread;

 private:
  // Frees what hangs on the displayed tree and advances the generation.
  void dropDerived(InstancePool<CallStackTree>* pool);
  static void freeTree(CallStackTree** tree, InstancePool<CallStackTree>* pool);
  static CallStackTree* newRoot(InstancePool<CallStackTree>* pool);

  CallStackTree* mergedTree;
  CallStackTree* aggregatedTree;
  CallStackTree* expandedTree;
  CallStackTree* viewFilteredTree;
  CallStackTree* sentTree;  // one of the trees above, not owned separately
  PointerHashSet<ThreadManager>* selectedThreads;  // owned, never null
  PointerHashSet<ThreadManager> storedThreadsMerged;
  CallStackTree* deadThreadsTree;
  int deadThreadsMode;
  AnnotationIdMap deadThreadsIdMap;
  AnnotationIdMap idMap;
  unsigned int generation;
};

#endif

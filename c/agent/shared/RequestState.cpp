/*
 * Implements the release order behind the trees kept between requests. Each renew method lets go
 * of the former tree first and then takes a fresh root from the node pool. Work on the merged and
 * aggregated trees goes through dropDerived, which clears the pointers into them before their
 * nodes go back. Their nodes and those of the view-filtered tree share one id map, so a tree
 * released alone has its entries taken out first, while a full reset empties the map as a whole.
 */
#include "shared/RequestState.h"

#include <vector>

#include "shared/CSTRemoveMarkVistor.h"
#include "shared/CallStackTree.h"

namespace {
const int SET_CAPACITY = 11;
const float LOAD_FACTOR = 0.75f;
}  // namespace

RequestState::RequestState()
    : threshold(0),
      mode(0),
      level(0),
      selectedNode(nullptr),
      foundThread(nullptr),
      namedNoKnownThread(false),
      mergedTree(nullptr),
      aggregatedTree(nullptr),
      expandedTree(nullptr),
      viewFilteredTree(nullptr),
      sentTree(nullptr),
      selectedThreads(new PointerHashSet<ThreadManager>(SET_CAPACITY, LOAD_FACTOR)),
      storedThreadsMerged(SET_CAPACITY, LOAD_FACTOR),
      deadThreadsTree(nullptr),
      deadThreadsMode(0),
      deadThreadsIdMap(SET_CAPACITY, LOAD_FACTOR),
      idMap(SET_CAPACITY, LOAD_FACTOR),
      generation(0) {}

// sentTree is not deleted, since it only points at one of the other trees. The id lists belong to
// the maps and are deleted apart from the nodes.
RequestState::~RequestState() {
  delete mergedTree;
  delete aggregatedTree;
  delete expandedTree;
  delete viewFilteredTree;
  delete deadThreadsTree;
  delete selectedThreads;
  clearIdMap(&idMap);
  clearIdMap(&deadThreadsIdMap);
}

CallStackTree* RequestState::newRoot(InstancePool<CallStackTree>* pool) {
  CallStackTree* root = pool->getInstance();
  root->initialize(nullptr, nullptr, nullptr, 0);
  return root;
}

// Takes the address of the owning pointer so that it is null afterwards; a tree that was not held
// is skipped, so callers need no test of their own.
void RequestState::freeTree(CallStackTree** tree, InstancePool<CallStackTree>* pool) {
  if (*tree == nullptr) return;
  (*tree)->freeAll(pool);
  *tree = nullptr;
}

void RequestState::clearIdMap(AnnotationIdMap* map) { map->deleteValues(); }

void RequestState::removeMarks(CallStackTree* tree, AnnotationIdMap* map) {
  if (tree == nullptr) return;
  CSTRemoveMarkVistor visitor(map);
  tree->depthFirstTraversal(&visitor);
}

void RequestState::dropDerived(InstancePool<CallStackTree>* pool) {
  releaseViewFilteredTree(pool);
  // Cleared even when it was not the view-filtered tree, because it may be the merged or
  // aggregated tree that the caller is about to free.
  sentTree = nullptr;
  selectedNode = nullptr;
  ++generation;
}

CallStackTree* RequestState::renewMergedTree(InstancePool<CallStackTree>* pool) {
  dropDerived(pool);
  // The aggregated tree is re-merged from this one by the same request; its
  // id entries go with the map, its nodes when it is renewed or released.
  freeTree(&mergedTree, pool);
  clearIdMap(&idMap);
  mergedTree = newRoot(pool);
  return mergedTree;
}

void RequestState::releaseAggregatedTree(InstancePool<CallStackTree>* pool) {
  if (aggregatedTree == nullptr) return;
  dropDerived(pool);
  removeMarks(aggregatedTree, &idMap);
  freeTree(&aggregatedTree, pool);
}

CallStackTree* RequestState::renewAggregatedTree(InstancePool<CallStackTree>* pool) {
  releaseAggregatedTree(pool);
  // releaseAggregatedTree returns early when no aggregated tree was held, so this call covers the
  // change from merged to aggregated display. With a former tree the generation advances by two.
  dropDerived(pool);
  aggregatedTree = newRoot(pool);
  return aggregatedTree;
}

void RequestState::setExpandedTree(CallStackTree* root, InstancePool<CallStackTree>* pool) {
  freeTree(&expandedTree, pool);
  expandedTree = root;
}

void RequestState::releaseViewFilteredTree(InstancePool<CallStackTree>* pool) {
  if (viewFilteredTree == nullptr) return;
  // Must come before freeTree, which nulls viewFilteredTree and would leave sentTree pointing at
  // returned nodes.
  if (sentTree == viewFilteredTree) sentTree = nullptr;
  removeMarks(viewFilteredTree, &idMap);
  freeTree(&viewFilteredTree, pool);
}

CallStackTree* RequestState::renewViewFilteredTree(InstancePool<CallStackTree>* pool) {
  releaseViewFilteredTree(pool);
  viewFilteredTree = newRoot(pool);
  return viewFilteredTree;
}

void RequestState::replaceSelectedThreads(PointerHashSet<ThreadManager>* threads) {
  // Without this test, handing back the current set would delete it and keep the dangling pointer.
  if (threads == selectedThreads) return;
  delete selectedThreads;
  selectedThreads = threads;
}

CallStackTree* RequestState::renewDeadThreadsTree(InstancePool<CallStackTree>* pool, int mode) {
  releaseDeadThreadsTree(pool);
  deadThreadsTree = newRoot(pool);
  deadThreadsMode = mode;
  return deadThreadsTree;
}

void RequestState::releaseDeadThreadsTree(InstancePool<CallStackTree>* pool) {
  freeTree(&deadThreadsTree, pool);
  clearIdMap(&deadThreadsIdMap);
  storedThreadsMerged.clear();
}

void RequestState::reset(InstancePool<CallStackTree>* pool) {
  selectedThreads->clear();
  dropDerived(pool);
  // No removeMarks is needed here, as the whole id map is emptied below.
  freeTree(&aggregatedTree, pool);
  freeTree(&mergedTree, pool);
  freeTree(&expandedTree, pool);
  releaseDeadThreadsTree(pool);
  clearIdMap(&idMap);
  foundThread = nullptr;
  namedNoKnownThread = false;
}

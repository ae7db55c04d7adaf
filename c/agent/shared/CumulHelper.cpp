/*
 * Turns a selection made in a displayed call tree back into a node of the tree it was built from,
 * and copies call paths from one tree to another. readSelectionPath takes the steps from the
 * request, then getUncumulOldSelectionTree follows them, either directly or through a temporary
 * merged tree whose nodes are mapped to their sources. getBackTrace goes the opposite way, from a
 * node up to its root. New nodes come from the caller's pool.
 */
#include "shared/CumulHelper.h"

#include "shared/CSTMergeVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/ClassProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/ProfilingSession.h"
#include "shared/ThreadStateMode.h"

namespace {

// An empty path answers the start node itself. The test at the head of the loop catches a child
// missed in the step before; a miss in the last step is simply returned as null.
CallStackTree* follow(CallStackTree* node, const CumulHelper::SelectionPath& path) {
  for (const auto& step : path) {
    if (node == nullptr) return nullptr;
    node = node->getChild(step.first, static_cast<unsigned short>(step.second));
  }
  return node;
}

}  // namespace

CallStackTree* CumulHelper::getBackTrace(std::vector<CallStackTree*>& path, CallStackTree* node,
                                         CallStackTree* target, InstancePool<CallStackTree>* pool) {
  if (node == nullptr) return target;
  // The caller's vector may already hold entries; only those from this index on belong to this
  // call and are rebuilt.
  const size_t first = path.size();
  for (CallStackTree* step = node; step != nullptr && step->getMethodDesc() != nullptr;
       step = step->getParent()) {
    path.push_back(step);
  }
  if (target == nullptr) return nullptr;
  // Nodes were pushed innermost first, so walking backwards recreates callers before callees.
  // Keeping i one above the index lets the unsigned counter stop at first, even when that is 0.
  for (size_t i = path.size(); i > first; --i) {
    const CallStackTree* step = path[i - 1];
    target = target->getOrAddChild(step->getMethodDesc(), step->getLineNumber(), pool);
  }
  return target;
}

CallStackTree* CumulHelper::getUncumulOldSelectionTree(int level, const SelectionPath& path, CallStackTree* tree,
                                                       ProfilingSession* session,
                                                       InstancePool<CallStackTree>* pool) {
  if (path.empty() || tree == nullptr) return nullptr;
  ClassProfilingSession* classes = session->getClassProfilingSession();
  const bool viewFilters = classes != nullptr && classes->hasViewFilters();
  if (level == CSTMergeVisitor::LEVEL_METHOD && !viewFilters) return follow(tree, path);
  // The tree as it was shown, remembering which source node each shown node
  // was made of last.
  CallStackTree* shown = pool->getInstance();
  shown->initialize(nullptr, nullptr, nullptr, 0);
  CSTMergeVisitor::NodeMap shownToSource(11, 0.75f);
  CSTMergeVisitor merge;
  merge.initialize(session, shown, pool, level, true, ThreadStateMode::RUNNABLE, nullptr, true, nullptr, false);
  // Has to be set before mergeTree, since the map is filled during the merge.
  merge.setTargetToSource(&shownToSource);
  merge.mergeTree(tree);
  CallStackTree* found = follow(shown, path);
  CallStackTree* source = found != nullptr ? static_cast<CallStackTree*>(shownToSource.get(found)) : nullptr;
  // The lookup has to precede this, because found lies in the temporary tree; source belongs to
  // the caller's tree and stays valid.
  shown->freeAll(pool);
  return source;
}

CumulHelper::SelectionPath CumulHelper::readSelectionPath(DataReader* in, int steps) {
  SelectionPath path;
  for (int i = 0; i < steps && !in->getError(); i++) {
    MethodDesc* method = static_cast<MethodDesc*>(in->readID(nullptr));
    const unsigned short line = static_cast<unsigned short>(in->readU2(0));
    // A pair whose second half failed is dropped, so the path holds complete steps only.
    if (!in->getError()) path.emplace_back(method, line);
  }
  return path;
}

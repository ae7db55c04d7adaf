// The allocation tree view of the heap part: commands 24 and 25 and the
// request parameters they share with the allocation hot spots.
#include <cstring>
#include <string>
#include <vector>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/CumulHelper.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapItemClass.h"
#include "shared/HeapProfilingHelper.h"
#include "shared/HeapProfilingSession.h"
#include "shared/InternalMonitor.h"
#include "shared/MessageUtil.h"
#include "shared/NoGcScope.h"
#include "shared/PointerHashSet.h"
#include "shared/ProfilingSession.h"

namespace {

// The kinds combine as bits: 3 asks for live and collected together.
constexpr int KIND_LIVE = 1;
constexpr int KIND_COLLECTED = 2;
constexpr int UNLIMITED_LEVELS_REQUESTED = 10000;  // command 24's "no limit"
constexpr int FILTER_ENTRY_BYTES = 10;             // u16 type, 8-byte class identity
constexpr int MAP_CAPACITY = 11;
constexpr float LOAD_FACTOR = 0.75f;

// The child of the root on the node's path, or the root itself for the root.
CallStackTree* topLevelAncestor(CallStackTree* node) {
  while (node->getParent() != nullptr && node->getParent()->getParent() != nullptr) node = node->getParent();
  // For a path root, A, B, C the result for C is A: the climb stops at the node whose parent has
  // no parent.
  return node;
}

// Compares addresses only and never looks into node, so it may be asked about a node that has
// already been freed.
bool isChildOf(const CallStackTree* root, const CallStackTree* node) {
  for (const CallStackTree* c = root->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (c == node) return true;
  }
  return false;
}

// removeFilteredFirstLevelNodes; a tracked node that lay in a removed
// subtree becomes null (it was freed).
void removeFilteredTopLevel(CallStackTree* root, InstancePool<CallStackTree>* pool, bool useViewFilters, bool summary,
                            CallStackTree** tracked) {
  // The ancestor has to be found before the removal, because climbing from a freed node would read
  // recycled memory. Removal takes whole first-level subtrees, so the ancestor's presence
  // afterwards tells whether the tracked node survived. A tracked root is left alone.
  CallStackTree* top = *tracked != nullptr && *tracked != root ? topLevelAncestor(*tracked) : nullptr;
  root->removeFilteredFirstLevelNodes(pool, useViewFilters, summary);
  if (top != nullptr && !isChildOf(root, top)) *tracked = nullptr;
}

}  // namespace

// Builds the tree for a filtered request by merging the allocation trees of the matching per-class
// entries, once for each wanted row. Filter entries are used when there are any; otherwise the
// prefix selects classes from the registry. The result belongs to _classFilterTree and lasts until
// the next call recycles it.
void HeapProfilingSession::mergeClassFilterTree(int kind, const std::vector<int>& types,
                                                const std::vector<ClassData*>& classes, const std::string& prefix) {
  recycle(_classFilterTree);
  _classFilterTree = HeapProfilingHelper::freshRoot(&_nodePool);
  ClassProfilingSession* registry = _session->getClassProfilingSession();
  // Free events change the per-class trees.
  NoGcScope noGc;
  // Both monitors are held until the last merge, since the loops read the class list and the
  // per-class trees. An early return added below would have to release them.
  _session->enterMonitor(CLASS_MONITOR | HEAP_MONITOR, nullptr);
  std::vector<int> rows;
  if (kind == KIND_LIVE || kind == 3) rows.push_back(ROW_LIVE);
  if (kind == KIND_COLLECTED || kind == 3) rows.push_back(ROW_COLLECTED);
  auto mergeEntry = [this](HeapItemClass* entry) {
    if (entry != nullptr && entry->getAllocationTree() != nullptr) {
      mergeInto(entry->getAllocationTree(), _classFilterTree, CSTMergeVisitor::LEVEL_METHOD, true);
    }
  };
  bool objectArraysByClass = false;
  // One type 3 entry with a named class switches every type 3 entry to selection by class. For the
  // entries (3, null) and (3, X), the first then adds nothing and the second merges X's own entry;
  // with (3, null) alone, the shared entry of type 3 is merged.
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == 3 && classes[i] != nullptr && classes[i]->getClassName() != nullptr) objectArraysByClass = true;
  }
  for (int row : rows) {
    if (!types.empty()) {
      for (size_t i = 0; i < types.size(); ++i) {
        const int type = types[i];
        if (type >= 3 && type <= 11 && !(type == 3 && objectArraysByClass)) {
          mergeEntry(_rows[row][type]);
        } else if (classes[i] != nullptr) {
          mergeEntry(getHeapItemClass(classes[i], row));
        }
      }
    } else if (registry != nullptr) {
      for (ClassData* cls : registry->getClassDataList()) {
        if (matchesPrefix(cls, prefix.c_str(), static_cast<int>(prefix.size()))) mergeEntry(getHeapItemClass(cls, row));
      }
    }
  }
  _session->exitMonitor(CLASS_MONITOR | HEAP_MONITOR, nullptr);
}

// Chooses the tree by recording type. Type 2, and type 3 without a filter, use the requested
// trees; type 3 with a filter merges per-class trees; the remaining case fills the live tree from
// the scratch file. The caller gets a tree that stays owned by its session field and must not
// recycle it.
CallStackTree* HeapProfilingSession::buildBaseTree(int kind, const std::vector<int>& types,
                                                   const std::vector<ClassData*>& classes, const std::string& prefix) {
  const int recordingType = _session->getAllocTreeRecordingType();
  const bool filtered = !types.empty() || !prefix.empty();
  if (recordingType == 2 || (recordingType == 3 && !filtered)) {
    createRequestedAllocationTrees();
    if (kind == KIND_COLLECTED) return _requestedCollectedTree;
    if (kind == KIND_LIVE) return _requestedLiveTree;
    if (_combinedTree == nullptr) {
      _combinedTree = HeapProfilingHelper::freshRoot(&_nodePool);
      mergeInto(_requestedLiveTree, _combinedTree, CSTMergeVisitor::LEVEL_METHOD, true);
      mergeInto(_requestedCollectedTree, _combinedTree, CSTMergeVisitor::LEVEL_METHOD, true);
    }
    return _combinedTree;
  }
  if (recordingType == 3) {
    mergeClassFilterTree(kind, types, classes, prefix);
    return _classFilterTree;
  }
  // Type 1: the live tree is built on demand; its nodes stay, zeroed.
  dropViewState();
  // Starts from zero so that the totals of an earlier request are not counted again. For a kind
  // other than live nothing is added afterwards, and the zeroed tree is returned.
  _requestedLiveTree->clearAll();
  if (kind == KIND_LIVE) {
    // Copies, because generateLiveOnlyAllocationTree takes non-const pointers while the arguments
    // here are const.
    std::vector<int> entryTypes(types);
    std::vector<ClassData*> entryClasses(classes);
    std::string text(prefix);
    generateLiveOnlyAllocationTree(static_cast<int>(entryTypes.size()), entryTypes.data(), entryClasses.data(),
                                   text.data(), static_cast<int>(text.size()));
  }
  return _requestedLiveTree;
}

// Reads the request's fields strictly in wire order and then prepares the trees. With rebuild
// unset the existing _baseTree is kept and only the views derived from it are renewed, so a change
// of level alone needs no new base. On return _sourceTree is the tree to show, or null when there
// is no base.
void HeapProfilingSession::readAllocationUpdateParameters(DataReader* in) {
  const bool rebuild = in->readByte(0) != 0;
  const int level = in->readU4(0);
  const int kind = in->readU4(0);
  const bool hasFrontEndTree = in->readByte(0) == 1;
  HeapProfilingHelper::recycleTree(_frontEndTree, &_nodePool);
  // A fresh root is made even when the request carries no tree, so the handlers can pass
  // _frontEndTree on without a null check.
  _frontEndTree = HeapProfilingHelper::freshRoot(&_nodePool);
  if (hasFrontEndTree && !in->getError()) {
    _frontEndTree->read(in, CallStackTree::FLAGS_PATH_TREE, &_nodePool, ProfilingSession::PROTOCOL_VERSION);
  }
  // The selection path in the request was made at the level of the previous view, so that level is
  // saved before it is overwritten.
  const int previousLevel = _aggregationLevel;
  _aggregationLevel = level;
  const CumulHelper::SelectionPath selection = CumulHelper::readSelectionPath(in, static_cast<unsigned short>(in->readU2(0)));
  const bool resetCollected = in->readByte(0) != 0;

  // Filter entries: the count is taken no further than the payload holds,
  // and an identity that names no class record of the registry is skipped.
  long long count = static_cast<unsigned int>(in->readU4(0));
  // The package prefix's u2 length follows the entries.
  const int left = in->available() - 2;
  // The cast above makes a negative count huge instead of letting it slip past this check. With 34
  // bytes available, 32 remain for entries and 32 / 10 = 3 fit, so a count of 5 becomes 3. If the
  // payload is too short for this check, the read loop ends on the first error.
  if (left >= 0 && in->available() > 1 && count > left / FILTER_ENTRY_BYTES) {
    MessageUtil::refusal("Allocation filter count %lld: entries beyond the request's %d, ignored.", count,
                         left / FILTER_ENTRY_BYTES);
    count = left / FILTER_ENTRY_BYTES;
  }
  std::vector<int> types;
  std::vector<ClassData*> classes;
  if (count > 0 && !in->getError()) {
    ClassProfilingSession* registry = _session->getClassProfilingSession();
    // Class identities arrive as raw pointers, so they are compared by address with the registry's
    // records before anything follows them. The set is filled under the monitor, which is released
    // before the request is read further.
    PointerHashSet<ClassData> known(MAP_CAPACITY, LOAD_FACTOR);
    if (registry != nullptr) {
      _session->enterMonitor(CLASS_MONITOR, nullptr);
      for (ClassData* cls : registry->getClassDataList()) known.add(cls);
      _session->exitMonitor(CLASS_MONITOR, nullptr);
    }
    for (long long i = 0; i < count && !in->getError(); ++i) {
      const int type = static_cast<unsigned short>(in->readU2(0));
      ClassData* cls = static_cast<ClassData*>(in->readID(nullptr));
      if (in->getError()) break;
      // A null class passes, since array types are selected without one. An unknown class drops
      // its whole entry, which keeps types and classes parallel.
      if (cls != nullptr && !known.contains(cls)) continue;
      types.push_back(type);
      classes.push_back(cls);
    }
  }
  // readString hands back its default itself on a read error.
  static const char kEmpty[] = "";
  char* text = in->readString(kEmpty);
  const std::string prefix(text);
  if (text != kEmpty) delete[] text;

  if (rebuild) {
    // The reset precedes the build, so the new base tree reflects it. Without rebuild the flag has
    // no effect.
    if (resetCollected) resetAllocationsGC();
    _baseTree = buildBaseTree(kind, types, classes, prefix);
    _baseTree->removeFilteredFirstLevelNodes(&_nodePool, false, true);
  }
  // The derived trees are discarded on every request, and all pointers that could refer to them
  // are cleared with them. The base tree is not touched here.
  HeapProfilingHelper::recycleTree(_aggregatedTree, &_nodePool);
  _aggregatedTree = nullptr;
  _sourceTree = nullptr;
  _transmittedTree = nullptr;
  HeapProfilingHelper::recycleTree(_filteredTree, &_nodePool);
  _filteredTree = nullptr;
  _selectedNode = nullptr;
  if (_baseTree == nullptr) return;
  // The selection is looked up only when the level changed, and in the base tree, as the new view
  // does not exist yet. Otherwise _selectedNode stays null and the merge below tracks nothing.
  if (level != previousLevel) {
    _selectedNode = CumulHelper::getUncumulOldSelectionTree(previousLevel, selection, _baseTree, _session, &_nodePool);
  }
  if (level == CSTMergeVisitor::LEVEL_METHOD) {
    // At method level the base tree is shown directly, so _sourceTree is then an alias and not a
    // tree to recycle.
    _sourceTree = _baseTree;
    return;
  }
  _aggregatedTree = HeapProfilingHelper::freshRoot(&_nodePool);
  CSTMergeVisitor::NodeMap sourceToTarget(MAP_CAPACITY, LOAD_FACTOR);
  _mergeVisitor.initialize(_session, _aggregatedTree, &_nodePool, level, false, 1, nullptr, false, nullptr, false);
  // The merge creates new nodes, so it records which target each source node went to; afterwards
  // the selection is moved from the base tree to its counterpart in the aggregated one.
  if (_selectedNode != nullptr) _mergeVisitor.setSourceToTarget(&sourceToTarget);
  _mergeVisitor.mergeTree(_baseTree);
  if (_selectedNode != nullptr) _selectedNode = sourceToTarget.get(_selectedNode);
  _sourceTree = _aggregatedTree;
  if (level == CSTMergeVisitor::LEVEL_COMPONENT) {
    removeFilteredTopLevel(_sourceTree, &_nodePool, false, false, &_selectedNode);
  }
}

// The tree passes through up to three stages: base, aggregated for the level, filtered by the view
// filters. The last one made becomes _transmittedTree, and the selection is carried from stage to
// stage so that its path can be sent after the tree.
void HeapProfilingSession::handleCmdAllocationUpdate(DataWriter* out, DataReader* in) {
  readAllocationUpdateParameters(in);
  int maxLevels = in->readU4(0);
  const int minPerMille = in->readU4(0);
  if (maxLevels == UNLIMITED_LEVELS_REQUESTED) maxLevels = CallStackTree::UNLIMITED_LEVELS;
  HeapProfilingHelper::recycleTree(_filteredTree, &_nodePool);
  _filteredTree = nullptr;
  CallStackTree* selected = _selectedNode;
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  // Remembered beyond this answer: a later expand request resolves its path in exactly the tree
  // the front end was shown.
  _transmittedTree = _sourceTree;
  if (_sourceTree != nullptr && classes != nullptr && classes->hasViewFilters()) {
    _filteredTree = HeapProfilingHelper::freshRoot(&_nodePool);
    CSTMergeVisitor::NodeMap sourceToTarget(MAP_CAPACITY, LOAD_FACTOR);
    _mergeVisitor.initialize(_session, _filteredTree, &_nodePool, CSTMergeVisitor::LEVEL_METHOD, true, 1, nullptr,
                             false, nullptr, false);
    // Same translation as for the aggregated tree, now from source to filtered nodes. The removal
    // that follows may free the selected node, in which case selected becomes null.
    if (selected != nullptr) _mergeVisitor.setSourceToTarget(&sourceToTarget);
    _mergeVisitor.mergeTree(_sourceTree);
    if (selected != nullptr) selected = sourceToTarget.get(selected);
    removeFilteredTopLevel(_filteredTree, &_nodePool, true, true, &selected);
    _transmittedTree = _filteredTree;
  }
  _selectedNode = selected;
  std::vector<CallStackTree*> path;
  CumulHelper::getBackTrace(path, selected, _frontEndTree, &_nodePool);
  if (_transmittedTree == nullptr) {
    out->writeByte(0);
  } else {
    _transmittedTree->writeUpdate(out, 0, _frontEndTree, 0, minPerMille, maxLevels, nullptr, false);
  }
  out->writeU4(static_cast<int>(path.size()));
  for (size_t i = path.size(); i > 0; --i) {
    out->writeID(path[i - 1]->getMethodDesc());
    out->writeU2(static_cast<short>(path[i - 1]->getLineNumber()));
  }
  _session->writeNewDescriptions(out);
}

// Walks from the root of the transmitted tree, one child per path step, matching method and line;
// an empty path expands the root itself. A read error, an unmatched step or the absence of a
// transmitted tree, as after a hot spot request, answers a single 0.
void HeapProfilingSession::handleCmdExpandAllocationNode(DataWriter* out, DataReader* in) {
  const int maxLevels = in->readU4(0);
  const int minPerMille = in->readU4(0);
  const CumulHelper::SelectionPath path = CumulHelper::readSelectionPath(in, static_cast<unsigned short>(in->readU2(0)));
  CallStackTree* node = in->getError() ? nullptr : _transmittedTree;
  for (size_t i = 0; i < path.size() && node != nullptr; i++) {
    node = node->getChild(path[i].first, static_cast<unsigned short>(path[i].second));
  }
  if (node == nullptr) {
    out->writeByte(0);
  } else {
    node->writeUpdate(out, 0, nullptr, 0, minPerMille, maxLevels, nullptr, false);
  }
}

// The heap walker's allocation views: the front end sends, for the object
// set it shows, the bytes and objects per allocation node of the merged
// tree; the figures are added into that tree, which is then sent as a tree
// (commands 13 and 20) or as hot spots with backtraces (53 and 78).
#include <algorithm>
#include <vector>

#include "shared/CallStackTree.h"
#include "shared/ClassProfilingSession.h"
#include "shared/CumulHelper.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapProfilingHelper.h"
#include "shared/Heapdump.h"
#include "shared/InternalMonitor.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSession.h"

namespace {

constexpr int UNLIMITED_LEVELS_REQUESTED = 10000;  // the heap walker's "no limit"
constexpr int FIGURE_BYTES = 8 + 8 + 4;             // node ID, jlong bytes, u4 count
constexpr size_t MAX_HOTSPOTS = 100;
constexpr int MAP_CAPACITY = 11;
constexpr float LOAD_FACTOR = 0.75f;
constexpr InternalMonitor VIEW_MONITORS = CLASS_MONITOR | HEAP_MONITOR;

// The special methods 0 (unknown stack) and 1 (not recorded).
bool isSpecial(const MethodDesc* method) {
  return reinterpret_cast<uintptr_t>(method) == 0 || reinterpret_cast<uintptr_t>(method) == 1;
}

// Holds the view monitors for one command.
class ViewLock {
 public:
  // Taking the monitors in the constructor and leaving them in the destructor covers the early
  // returns of the commands too.
  explicit ViewLock(ProfilingSession* session) : _session(session) { _session->enterMonitor(VIEW_MONITORS, nullptr); }
  ~ViewLock() { _session->exitMonitor(VIEW_MONITORS, nullptr); }
  ViewLock(const ViewLock&) = delete;
  ViewLock& operator=(const ViewLock&) = delete;

 private:
  ProfilingSession* _session;
};

}  // namespace

// The figures come first in the request, so this must run before a command reads its own fields.
// It replaces the figures of the previous object set.
void Heapdump::loadFigures(DataReader* in) {
  // Figures are added to the nodes, so without this clearing the last view's bytes and counts
  // would be included again.
  _mergedRoot->depthFirstTraversal(&_clearVisitor);
  long long n = static_cast<unsigned int>(in->readU4(0));
  // A count beyond what the request holds reads no further than its end.
  const long long fit = in->available() / FIGURE_BYTES;
  // With 100 bytes left, at most five entries of 20 bytes can follow, so a count of 7 is reduced
  // to 5.
  if (n > fit) {
    MessageUtil::refusal("Heap walker figure count %lld: entries beyond the request's %lld, ignored.", n, fit);
    n = fit;
  }
  for (long long i = 0; i < n && !in->getError(); ++i) {
    void* id = in->readID(nullptr);
    const long long bytes = in->readJLong(0);
    const unsigned int count = static_cast<unsigned int>(in->readU4(0));
    // The identity is followed as a pointer only once isMergedNode has recognised it. An unknown
    // one is skipped after its figures are read, which keeps the next entry aligned.
    if (in->getError() || id == nullptr || !isMergedNode(id)) continue;
    CallStackTree* node = static_cast<CallStackTree*>(id);
    node->addValue(bytes, true);
    node->addSecondValue(count, true);
  }
}

// Builds a fresh tree at the given level, which the caller must later return to the pool. The
// optional map records which aggregated node each merged node went into, so that a selection can
// be carried over.
CallStackTree* Heapdump::aggregate(int level, CSTMergeVisitor::NodeMap* sourceToTarget) {
  CallStackTree* root = HeapProfilingHelper::freshRoot(&_nodePool);
  _mergeVisitor.initialize(_session, root, &_nodePool, level, false, 1, nullptr, false, nullptr, false);
  if (sourceToTarget != nullptr) _mergeVisitor.setSourceToTarget(sourceToTarget);
  _mergeVisitor.mergeTree(_mergedRoot);
  return root;
}

// Sends the tree as an update against the nodes the front end names in its old tree. When the
// level changes, the selection is translated from the old level through the merged tree to the new
// one.
void Heapdump::handleCmdHeapDumpDataAllocations(DataWriter* out, DataReader* in) {
  ViewLock lock(_session);
  loadFigures(in);
  const int level = in->readU4(0);
  int maxLevels = in->readU4(0);
  const int minPerMille = in->readU4(0);
  // The selection path in the request is expressed in nodes of the level shown before, so that
  // level is needed after _viewLevel has changed.
  const int previousLevel = _viewLevel;
  _viewLevel = level;
  if (maxLevels == UNLIMITED_LEVELS_REQUESTED) maxLevels = CallStackTree::UNLIMITED_LEVELS;
  CallStackTree* oldTree = HeapProfilingHelper::freshRoot(&_nodePool);
  if (in->readByte(0) == 1 && !in->getError()) {
    oldTree->read(in, CallStackTree::FLAGS_PATH_TREE, &_nodePool, ProfilingSession::PROTOCOL_VERSION);
  }
  const CumulHelper::SelectionPath selection =
      CumulHelper::readSelectionPath(in, static_cast<unsigned short>(in->readU2(0)));
  CallStackTree* selected = nullptr;
  // At an unchanged level selected stays null, so the reply carries no translated selection.
  if (level != previousLevel) {
    selected = CumulHelper::getUncumulOldSelectionTree(previousLevel, selection, _mergedRoot, _session, &_nodePool);
  }
  if (level == CSTMergeVisitor::LEVEL_METHOD) {
    // _displayedTree can be the merged root itself, so it must never be recycled through this
    // pointer; only _aggregatedViewTree owns a tree that can be given back.
    _displayedTree = _mergedRoot;
  } else {
    // The displayed tree may be the one replaced here.
    HeapProfilingHelper::recycleTree(_aggregatedViewTree, &_nodePool);
    CSTMergeVisitor::NodeMap sourceToTarget(MAP_CAPACITY, LOAD_FACTOR);
    _aggregatedViewTree = aggregate(level, selected != nullptr ? &sourceToTarget : nullptr);
    // selected was a merged node up to here and becomes the aggregated node that took it in.
    if (selected != nullptr) selected = sourceToTarget.get(selected);
    _displayedTree = _aggregatedViewTree;
  }
  if (level == CSTMergeVisitor::LEVEL_COMPONENT && _displayedTree != _mergedRoot) {
    // A selection inside a removed subtree would point at a freed node.
    CallStackTree* top = selected;
    // Climbs to the first-level node above the selection: for root > A > B > C with C selected it
    // stops at A. This must happen before the removal, while the parent links can still be
    // followed.
    while (top != nullptr && top->getParent() != nullptr && top->getParent()->getParent() != nullptr) {
      top = top->getParent();
    }
    _displayedTree->removeFilteredFirstLevelNodes(&_nodePool, false, false);
    // From here top is only compared, as the removal may already have returned it to the pool. A
    // null or root selection counts as kept.
    bool kept = top == nullptr || top == _displayedTree;
    for (CallStackTree* c = _displayedTree->getFirstChild(); c != nullptr && !kept; c = c->getNextSibling()) {
      kept = c == top;
    }
    if (!kept) selected = nullptr;
  }
  std::vector<CallStackTree*> path;
  CumulHelper::getBackTrace(path, selected, oldTree, &_nodePool);
  _displayedTree->writeUpdate(out, 0, oldTree, 0, minPerMille, maxLevels, nullptr, false);
  // The old tree is needed by both getBackTrace and writeUpdate, so it is recycled only after
  // them.
  HeapProfilingHelper::recycleTree(oldTree, &_nodePool);
  out->writeU4(static_cast<int>(path.size()));
  // The vector is written from its end: C, B, A goes out as A, B, C.
  for (size_t i = path.size(); i > 0; --i) {
    out->writeID(path[i - 1]->getMethodDesc());
    out->writeU2(static_cast<short>(path[i - 1]->getLineNumber()));
  }
  _session->writeNewDescriptions(out);
}

// Works on the tree left by the last allocations command, with its level and figures. An empty
// path expands the root of that tree; a cut request or a path without a node is answered with a
// single 0 byte.
void Heapdump::handleCmdHeapDumpDataExpandAllocationNode(DataWriter* out, DataReader* in) {
  ViewLock lock(_session);
  const int maxLevels = in->readU4(0);
  const int minPerMille = in->readU4(0);
  const CumulHelper::SelectionPath path =
      CumulHelper::readSelectionPath(in, static_cast<unsigned short>(in->readU2(0)));
  CallStackTree* node = in->getError() ? nullptr : _displayedTree;
  for (size_t i = 0; i < path.size() && node != nullptr; ++i) {
    node = node->getChild(path[i].first, static_cast<unsigned short>(path[i].second));
  }
  if (node == nullptr) {
    out->writeByte(0);
  } else {
    node->writeUpdate(out, 0, nullptr, 0, minPerMille, maxLevels, nullptr, false);
  }
}

// Gives the backtrace nodes back before the hot spot itself, then empties the map, whose entries
// would otherwise lead to pooled objects.
void Heapdump::recycleHotspots() {
  PHMIterator<Hotspot, void*> it(&_hotspots);
  while (it.hasNext()) {
    Hotspot* hotspot = it.next();
    if (hotspot == nullptr) continue;
    hotspot->freeMergedCallStackTee();
    _hotspotPool.freeInstance(hotspot);
  }
  _hotspots.clear();
}

// Fills _hotspots from the merged tree or from an aggregation of it. Backtraces are built later by
// walking _hotspotTree, so that tree must stay in place as long as the hot spots do. sources is
// filled here only above method level.
void Heapdump::collectHotspots(int level, bool filter, CSTMergeVisitor::NodeListMap* sources) {
  // The hot spots' backtraces point into the tree replaced below.
  recycleHotspots();
  if (level != CSTMergeVisitor::LEVEL_METHOD) {
    HeapProfilingHelper::recycleTree(_aggregatedHotspotTree, &_nodePool);
    _aggregatedHotspotTree = HeapProfilingHelper::freshRoot(&_nodePool);
    _mergeVisitor.initialize(_session, _aggregatedHotspotTree, &_nodePool, level, false, 1, nullptr, false, nullptr,
                             false);
    if (sources != nullptr) _mergeVisitor.setTargetToSources(sources);
    _mergeVisitor.mergeTree(_mergedRoot);
    _hotspotTree = _aggregatedHotspotTree;
  } else {
    _hotspotTree = _mergedRoot;
  }
  _hotspotVisitor.initialize(&_hotspots, &_nodePool, &_hotspotPool, _hotspotTree, true, filter, 0);
  _hotspotTree->depthFirstTraversal(&_hotspotVisitor);
}

void Heapdump::handleCmdHeapDumpDataAllocationHotspots(DataWriter* out, DataReader* in) {
  ViewLock lock(_session);
  loadFigures(in);
  const int level = in->readU4(0);
  const bool filter = in->readByte(0) != 0;
  collectHotspots(level, filter, nullptr);
  out->writeByte(1);
  long long total = 0;
  std::vector<Hotspot*> shown;
  PHMIterator<Hotspot, void*> it(&_hotspots);
  while (it.hasNext()) {
    Hotspot* hotspot = it.next();
    if (hotspot == nullptr) continue;
    // The total is summed before special methods and the row limit are applied, so it can exceed
    // the rows. At component level, values of 500, 300 and a special 200 give a total of 1000 but
    // rows worth 800.
    if (hotspot->getValue() > 0) total += hotspot->getValue();
    if (hotspot->getValue() <= 0) continue;
    if (level == CSTMergeVisitor::LEVEL_COMPONENT && isSpecial(hotspot->getMethodDesc())) continue;
    shown.push_back(hotspot);
  }
  std::stable_sort(shown.begin(), shown.end(), hotspotComp);
  // Cutting after the sort keeps the largest values; the stable sort leaves equal ones in map
  // order.
  if (shown.size() > MAX_HOTSPOTS) shown.resize(MAX_HOTSPOTS);
  for (Hotspot* hotspot : shown) hotspot->write(out, nullptr, false);
  Hotspot::writeListEnd(out, total);
  _session->writeNewDescriptions(out);
}

// Looks in the hot spots left by the last collectHotspots. The identifier is only a map key and is
// not followed. The first request builds the backtrace, and later ones reuse it.
bool Heapdump::writeAllocationHotspot(DataWriter* out, void* id) {
  ViewLock lock(_session);
  Hotspot* hotspot = _hotspots.get(id);
  if (hotspot == nullptr) return false;
  hotspot->write(out, nullptr, true);
  return true;
}

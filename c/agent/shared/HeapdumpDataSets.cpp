// The heap walker's data sets (command 21): the merged-tree nodes that a
// selection in the allocation tree covers. Every object record of the dump
// names its allocation node by the same identity, so the front end finds
// the objects from the list.
#include "shared/CSTAddAllVisitor.h"
#include "shared/CSTWriteWithMethodVisitor.h"
#include "shared/ChildVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/ClassProfilingSession.h"
#include "shared/CumulHelper.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapProfilingHelper.h"
#include "shared/Heapdump.h"
#include "shared/InternalMonitor.h"
#include "shared/ProfilingSession.h"

namespace {

// The first byte of command 21 picks the selection kind. A request cut before it reads as 0, which
// matches neither kind, so no selection is looked up.
constexpr int KIND_ALLOCATION_TREE = 4;
constexpr int KIND_HOTSPOTS = 6;
constexpr int MAP_CAPACITY = 11;
constexpr float LOAD_FACTOR = 0.75f;
constexpr InternalMonitor VIEW_MONITORS = CLASS_MONITOR | HEAP_MONITOR;

// One list entry is the byte 1 and then the node's identity. The lists end with a single 0 byte,
// so the reader needs no count up front. The const_cast only satisfies writeID; the node is not
// changed.
void writeNode(DataWriter* out, const CallStackTree* node) {
  out->writeByte(1);
  out->writeID(const_cast<CallStackTree*>(node));
}

}  // namespace

// Resolves each requested path to a node, collects the nodes without duplicates, and then writes
// the merged-tree nodes they stand for. The request holds the level, a u2 count, and per entry a
// descendants flag, a u2 path length and the path.
void Heapdump::doAllocSelection(DataReader* in, DataWriter* out) {
  const int level = in->readU4(0);
  CSTMergeVisitor::NodeListMap sources(MAP_CAPACITY, LOAD_FACTOR);
  CallStackTree* aggregated = nullptr;
  CallStackTree* searched = _mergedRoot;
  // Paths above method level name aggregated nodes, which the merged tree does not have. The same
  // aggregation is therefore rebuilt here, and sources records for each aggregated node the merged
  // nodes that went into it.
  if (level != CSTMergeVisitor::LEVEL_METHOD) {
    aggregated = HeapProfilingHelper::freshRoot(&_nodePool);
    _mergeVisitor.initialize(_session, aggregated, &_nodePool, level, false, 1, nullptr, false, nullptr, false);
    _mergeVisitor.setTargetToSources(&sources);
    _mergeVisitor.mergeTree(_mergedRoot);
    searched = aggregated;
  }
  // The map serves as a set, with each node as its own key, so a node covered by two overlapping
  // selections is written once.
  PointerHashMap<CallStackTree, CallStackTree*> selected(MAP_CAPACITY, LOAD_FACTOR);
  CSTAddAllVisitor addAll(&selected);
  const int n = static_cast<unsigned short>(in->readU2(0));
  for (int i = 0; i < n && !in->getError(); ++i) {
    const bool descendants = in->readByte(0) != 0;
    const CumulHelper::SelectionPath path =
        CumulHelper::readSelectionPath(in, static_cast<unsigned short>(in->readU2(0)));
    // An entry cut off in its path is dropped, while the entries read before it are still
    // answered.
    if (in->getError()) break;
    // An empty path selects nothing; without this test it would stand for the root.
    CallStackTree* node = path.empty() ? nullptr : searched;
    for (size_t k = 0; k < path.size() && node != nullptr; ++k) {
      node = node->getChild(path[k].first, static_cast<unsigned short>(path[k].second));
    }
    if (node != nullptr && descendants) node->depthFirstTraversal(&addAll);
    // A path that leads nowhere is an empty entry.
    selected.put(node, node);
  }
  PHMIterator<CallStackTree, CallStackTree*> it(&selected);
  while (it.hasNext()) {
    CallStackTree* node = it.nextPHMEntry()->getKey();
    // At method level the selected nodes already are merged-tree nodes, so they go out as they
    // are, the null of an unresolved path included.
    if (aggregated == nullptr) {
      writeNode(out, node);
      continue;
    }
    // One aggregated node can stand for several merged nodes: with three sources it yields three
    // entries. A null node or one without sources yields none.
    std::vector<CallStackTree*>* list = node != nullptr ? sources.get(node) : nullptr;
    if (list == nullptr) continue;
    for (CallStackTree* merged : *list) writeNode(out, merged);
  }
  out->writeByte(0);
  // The aggregated nodes are the keys of sources and selected, so they go back to the pool only
  // after the last lookup.
  if (aggregated != nullptr) {
    HeapProfilingHelper::recycleTree(aggregated, &_nodePool);
    sources.deleteValues();
  }
}

// Rebuilds the hot spots from the figures already in the merged tree; this command loads none
// itself. An entry of one step means a whole hot spot, and a longer one a node in that hot spot's
// backtrace.
void Heapdump::doAllocHotspotSelection(DataReader* in, DataWriter* out) {
  const int level = in->readU4(0);
  const bool filter = in->readByte(0) != 0;
  // Aggregated nodes to their merged-tree nodes, and backtrace nodes to the
  // hot-spot tree's nodes they stand for.
  CSTMergeVisitor::NodeListMap sources(MAP_CAPACITY, LOAD_FACTOR);
  collectHotspots(level, filter, &sources);
  const bool aggregated = level != CSTMergeVisitor::LEVEL_METHOD;
  // An origin as merged-tree nodes, each with its filtered children under F.
  auto writeOrigin = [&](CallStackTree* origin) {
    auto writeMerged = [&](CallStackTree* merged) {
      writeNode(out, merged);
      if (!filter) return;
      ChildVisitor children(merged, out);
      merged->depthFirstTraversal(&children);
    };
    // At method level the hot-spot tree is the merged tree, so an origin can be written directly.
    // Otherwise the origin is an aggregated node and needs a second lookup to reach its merged
    // nodes.
    if (!aggregated) {
      writeMerged(origin);
      return;
    }
    std::vector<CallStackTree*>* list = sources.get(origin);
    if (list == nullptr) return;
    for (CallStackTree* merged : *list) writeMerged(merged);
  };
  CSTWriteWithMethodVisitor::MethodMap selectedMethods(MAP_CAPACITY, LOAD_FACTOR);
  const int n = static_cast<unsigned short>(in->readU2(0));
  for (int i = 0; i < n && !in->getError(); ++i) {
    const int k = static_cast<unsigned short>(in->readU2(0));
    if (k == 0 || in->getError()) continue;
    // An identity from the request is only a key here, never followed.
    MethodDesc* method = static_cast<MethodDesc*>(in->readID(nullptr));
    // Hot spots are keyed by method alone, so the line of the first step is read only to keep the
    // input in step. With k = 3, the method takes one step and two remain for the path.
    in->readU2(0);
    const CumulHelper::SelectionPath path = CumulHelper::readSelectionPath(in, k - 1);
    if (in->getError()) break;
    if (k == 1) {
      // Whole hot spots are only noted here and written together in one walk of the hot-spot tree
      // after the loop.
      if (selectedMethods.get(method) == nullptr) selectedMethods.put(method, method);
      continue;
    }
    Hotspot* hotspot = _hotspots.get(method);
    if (hotspot == nullptr) continue;
    CallStackTree* node = hotspot->getMergedCallStackTree();
    // collectHotspots has just recycled every backtrace, so one found here was built in this loop
    // and its origins are already in sources. A second selection in the same hot spot reuses it.
    if (node == nullptr) {
      hotspot->mergeOrigins(&sources);
      node = hotspot->getMergedCallStackTree();
    }
    for (size_t s = 0; s < path.size() && node != nullptr; ++s) {
      node = node->getChild(path[s].first, static_cast<unsigned short>(path[s].second));
    }
    std::vector<CallStackTree*>* origins = node != nullptr ? sources.get(node) : nullptr;
    if (origins == nullptr) continue;
    for (CallStackTree* origin : *origins) writeOrigin(origin);
  }
  if (selectedMethods.size() > 0) {
    CSTWriteWithMethodVisitor writer(&sources, &selectedMethods, level, filter, out);
    _hotspotTree->depthFirstTraversal(&writer);
  }
  out->writeByte(0);
  // Frees only the lists. The aggregated hot-spot tree stays, because the collected hot spots
  // still refer to it, until the next collectHotspots replaces it.
  sources.deleteValues();
}

void Heapdump::handleCmdHeapDumpCreateDataSet(DataWriter* out, DataReader* in) {
  _session->enterMonitor(VIEW_MONITORS, nullptr);
  const int kind = in->readByte(0);
  if (kind == KIND_ALLOCATION_TREE) doAllocSelection(in, out);
  if (kind == KIND_HOTSPOTS) doAllocHotspotSelection(in, out);
  out->writeByte(0);
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  if (classes == nullptr) {
    out->writeByte(0);
  } else {
    classes->writeClassDescriptions(out, true);
  }
  _session->exitMonitor(VIEW_MONITORS, nullptr);
}

// The hot-spot view (commands 42 and 10) of the CPU part.
#include <set>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/CpuProfilingSession.h"
#include "shared/CumulHelper.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/Hotspot.h"
#include "shared/MethodDesc.h"
#include "shared/ProfilingSession.h"

namespace {

const int MAX_SORTED_HOTSPOTS = 100;

// The view filters of the class, for real classes; of the method record
// otherwise (pseudo classes of the aggregation levels, no class).
bool isViewFiltered(const MethodDesc* method) {
  if (!CallStackTree::isRealMethod(method)) return false;
  return method->getIsViewFiltered(true);
}

struct ByDescendingValue {
  bool operator()(const Hotspot* a, const Hotspot* b) const { return hotspotComp(a, b); }
};

}  // namespace

// Each backtrace tree is given back before its hot spot, which is the only way to reach it.
// Clearing the map at the end keeps a look-up from returning an instance that is already back in
// the pool.
void CpuProfilingSession::releaseHotspots() {
  PHMIterator<Hotspot, void*> it(&_hotspots);
  while (it.hasNext()) {
    Hotspot* hotspot = it.next();
    hotspot->freeMergedCallStackTee();
    _hotspotPool.freeInstance(hotspot);
  }
  _hotspots.clear();
}

void CpuProfilingSession::handleCmdHotspotTreeUpdate(DataWriter* out, DataReader* in) {
  readCpuUpdateParameters(in, out->getJNIEnv(), _treeRequest, false);
  // The options are read into locals one by one, in stream order. C++ leaves the order of
  // evaluating call arguments open, so reading them inside the call could mix them up.
  const bool filtered = in->readByte(0) != 0;
  const int classKind = in->readU4(0);
  const bool sorted = in->readByte(0) != 0;
  const bool fullBacktraces = in->readByte(0) != 0;
  writeHotspotTree(out, filtered, classKind, sorted, fullBacktraces);
  _session->writeNewDescriptions(out);
}

void CpuProfilingSession::writeHotspotTree(DataWriter* out, bool filtered, int classKind, bool sorted,
                                           bool fullBacktraces) {
  // The visitor fills the same map again, so the previous command's hot spots have to go first.
  releaseHotspots();
  RequestState& state = _treeRequest;
  CallStackTree* source = state.getDisplayedTree();
  // Stored even when there is no tree. handleCmdExpandHotspotNode() compares it with the state's
  // generation to tell whether the hot spots still match the tree.
  _hotspotGeneration = state.getGeneration();
  if (source != nullptr) {
    _hotspotVisitor.initialize(&_hotspots, &_nodePool, &_hotspotPool, source, false, filtered, classKind);
    source->depthFirstTraversal(&_hotspotVisitor);
  }

  CallStackTree* expanded = state.getExpandedTree();
  long long total = 0;
  out->writeByte(1);
  PHMIterator<Hotspot, void*> it(&_hotspots);
  if (!sorted) {
    while (it.hasNext()) {
      Hotspot* hotspot = it.next();
      // The total is summed before the filter. With values 50, 30 and 20, where the 30 is
      // view-filtered, the list shows 50 and 20 but the total is 100.
      total += hotspot->getValue();
      MethodDesc* method = hotspot->getMethodDesc();
      if (method == nullptr || isViewFiltered(method)) continue;
      hotspot->write(out, expanded, fullBacktraces);
    }
  } else {
    // A multiset keeps equal values in insertion order, the map's order.
    std::multiset<Hotspot*, ByDescendingValue> largest;
    while (it.hasNext()) {
      Hotspot* hotspot = it.next();
      total += hotspot->getValue();
      MethodDesc* method = hotspot->getMethodDesc();
      // Unlike the unsorted list, this one also drops hot spots with a value below 1. They are
      // still in the total, as are those beyond the limit.
      if (method == nullptr || isViewFiltered(method) || hotspot->getValue() < 1) continue;
      largest.insert(hotspot);
    }
    int written = 0;
    for (Hotspot* hotspot : largest) {
      // The counter is compared before it is raised: the 100th hot spot sees 99 and is written,
      // the 101st sees 100 and ends the loop.
      if (written++ == MAX_SORTED_HOTSPOTS) break;
      hotspot->write(out, expanded, fullBacktraces);
    }
  }
  Hotspot::writeListEnd(out, total);
}

void CpuProfilingSession::handleCmdExpandHotspotNode(DataWriter* out, DataReader* in) {
  const int maxLevels = in->readU4(0);
  const int minPerMille = in->readU4(0);
  // The cast keeps the count from being negative: a result of -1 becomes 65535 steps.
  const int steps = static_cast<unsigned short>(in->readU2(0));
  if (steps == 0 || in->getError()) return;
  // The hot spot's own step comes first; its line is always 0.
  const CumulHelper::SelectionPath path = CumulHelper::readSelectionPath(in, steps);
  // Hot spots collected from a tree that a later request released or
  // rebuilt would build their backtraces from freed nodes.
  if (_hotspotGeneration != _treeRequest.getGeneration()) releaseHotspots();
  // The error is tested first, so path[0] is not touched after a failed read.
  Hotspot* hotspot = in->getError() ? nullptr : _hotspots.get(path[0].first);
  if (hotspot == nullptr) {
    out->writeByte(0);
    return;
  }
  CallStackTree* node = hotspot->getMergedCallStackTree(nullptr);
  // Step 0 named the hot spot itself, so the descent starts at 1: a path of three steps goes two
  // levels down from the root of the backtraces. A step without a matching child makes the node
  // null and ends the loop.
  for (size_t i = 1; i < path.size() && node != nullptr; i++) {
    node = node->getChild(path[i].first, static_cast<unsigned short>(path[i].second));
  }
  if (node == nullptr) {
    out->writeByte(0);
    return;
  }
  node->writeUpdate(out, 0, nullptr, 0, minPerMille, maxLevels, nullptr, false);
}

// The allocation hot spots of the heap part: commands 51 and 52. A hot spot
// is a method with the bytes and objects allocated in it (its node's own
// values), with the backtrace of its callers built on demand.
#include <algorithm>
#include <vector>

#include "shared/CallStackTree.h"
#include "shared/ClassProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/ProfilingSession.h"

namespace {

constexpr size_t MAX_HOTSPOTS = 100;

}  // namespace

// Each backtrace tree is released while its hot spot still exists, and the map is cleared last
// because the iterator is still walking it. Until clear() the map holds pointers to entries
// already back in the pool, so nothing may look one up in between.
void HeapProfilingSession::recycleHotspots() {
  PHMIterator<Hotspot, void*> it(&_hotspots);
  while (it.hasNext()) {
    Hotspot* hotspot = it.next();
    if (hotspot == nullptr) continue;
    hotspot->freeMergedCallStackTee();
    _hotspotPool.freeInstance(hotspot);
  }
  _hotspots.clear();
}

void HeapProfilingSession::writeHotspotTree(DataWriter* out, bool filter, bool fullBacktraces) {
  recycleHotspots();
  if (_sourceTree == nullptr) {
    out->writeByte(0);
    out->writeJLong(0);
    return;
  }
  _hotspotVisitor.initialize(&_hotspots, &_nodePool, &_hotspotPool, _sourceTree, true, filter, 0);
  _sourceTree->depthFirstTraversal(&_hotspotVisitor);
  out->writeByte(1);
  long long total = 0;
  std::vector<Hotspot*> shown;
  PHMIterator<Hotspot, void*> it(&_hotspots);
  while (it.hasNext()) {
    Hotspot* hotspot = it.next();
    if (hotspot == nullptr) continue;
    // Summed before the checks below, so the total also covers hot spots that are hidden or cut
    // off by the limit. With values 50 and 30 where the 30 is view-filtered, one entry is sent and
    // the total is 80.
    if (hotspot->getValue() > 0) total += hotspot->getValue();
    MethodDesc* method = hotspot->getMethodDesc();
    if (!CallStackTree::isRealMethod(method) || method->getIsViewFiltered(true) || hotspot->getValue() < 1) continue;
    shown.push_back(hotspot);
  }
  // The stable sort leaves equal hot spots in map iteration order, which keeps the answer
  // reproducible. The cut must follow it, or the largest values could be lost.
  std::stable_sort(shown.begin(), shown.end(), hotspotComp);
  if (shown.size() > MAX_HOTSPOTS) shown.resize(MAX_HOTSPOTS);
  for (Hotspot* hotspot : shown) hotspot->write(out, _frontEndTree, fullBacktraces);
  Hotspot::writeListEnd(out, total);
}

void HeapProfilingSession::handleCmdAllocationHotspotTreeUpdate(DataWriter* out, DataReader* in) {
  // Has to run first: it consumes the shared front of the request and sets _sourceTree and
  // _frontEndTree, which writeHotspotTree uses.
  readAllocationUpdateParameters(in);
  const bool filter = in->readByte(0) != 0;
  const bool fullBacktraces = in->readByte(0) != 0;
  writeHotspotTree(out, filter, fullBacktraces);
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  if (classes == nullptr) {
    out->writeByte(0);
    out->writeByte(0);
    return;
  }
  classes->writeMethodDescriptions(out, true, false);
  classes->writeClassDescriptions(out, true);
}

void HeapProfilingSession::handleCmdExpandAllocationHotspotNode(DataWriter* out, DataReader* in) {
  const int maxLevels = in->readU4(0);
  const int minPerMille = in->readU4(0);
  const int steps = static_cast<unsigned short>(in->readU2(0));
  if (in->getError() || steps == 0) return;
  MethodDesc* method = static_cast<MethodDesc*>(in->readID(nullptr));
  // The first step is the hot spot itself, which is looked up by method alone, so its line is read
  // only to stay aligned. With steps = 3, two callers follow.
  in->readU2(0);
  std::vector<std::pair<MethodDesc*, unsigned short>> path;
  for (int i = 1; i < steps && !in->getError(); ++i) {
    MethodDesc* step = static_cast<MethodDesc*>(in->readID(nullptr));
    const unsigned short line = static_cast<unsigned short>(in->readU2(0));
    if (!in->getError()) path.emplace_back(step, line);
  }
  // The pointer taken from the request serves only as a lookup key here; the node is reached
  // through the map's own entry.
  Hotspot* hotspot = in->getError() || method == nullptr ? nullptr : _hotspots.get(method);
  if (hotspot == nullptr) {
    out->writeByte(0);
    return;
  }
  CallStackTree* node = hotspot->getMergedCallStackTree(nullptr);
  // A step without a matching child turns node null, which ends the walk and answers 0.
  for (size_t i = 0; i < path.size() && node != nullptr; ++i) node = node->getChild(path[i].first, path[i].second);
  if (node == nullptr) {
    out->writeByte(0);
  } else {
    node->writeUpdate(out, 0, nullptr, 0, minPerMille, maxLevels, nullptr, false);
  }
}

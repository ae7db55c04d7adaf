// The heap walker's data sets (command 21): the merged-tree nodes that a
// selection in the allocation tree covers. Every object record of the dump
// names its allocation node by the same identity, so the front end finds
// the objects from the list.
#include "shared/CSTAddAllVisitor.h"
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

constexpr int KIND_ALLOCATION_TREE = 4;
constexpr int MAP_CAPACITY = 11;
constexpr float LOAD_FACTOR = 0.75f;
constexpr InternalMonitor VIEW_MONITORS = CLASS_MONITOR | HEAP_MONITOR;

void writeNode(DataWriter* out, const CallStackTree* node) {
  out->writeByte(1);
  out->writeID(const_cast<CallStackTree*>(node));
}

}  // namespace

void Heapdump::doAllocSelection(DataReader* in, DataWriter* out) {
  const int level = in->readU4(0);
  CSTMergeVisitor::NodeListMap sources(MAP_CAPACITY, LOAD_FACTOR);
  CallStackTree* aggregated = nullptr;
  CallStackTree* searched = _mergedRoot;
  if (level != CSTMergeVisitor::LEVEL_METHOD) {
    aggregated = HeapProfilingHelper::freshRoot(&_nodePool);
    _mergeVisitor.initialize(_session, aggregated, &_nodePool, level, false, 1, nullptr, false, nullptr, false);
    _mergeVisitor.setTargetToSources(&sources);
    _mergeVisitor.mergeTree(_mergedRoot);
    searched = aggregated;
  }
  PointerHashMap<CallStackTree, CallStackTree*> selected(MAP_CAPACITY, LOAD_FACTOR);
  CSTAddAllVisitor addAll(&selected);
  const int n = static_cast<unsigned short>(in->readU2(0));
  for (int i = 0; i < n && !in->getError(); ++i) {
    const bool descendants = in->readByte(0) != 0;
    const CumulHelper::SelectionPath path =
        CumulHelper::readSelectionPath(in, static_cast<unsigned short>(in->readU2(0)));
    if (in->getError()) break;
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
    if (aggregated == nullptr) {
      writeNode(out, node);
      continue;
    }
    std::vector<CallStackTree*>* list = node != nullptr ? sources.get(node) : nullptr;
    if (list == nullptr) continue;
    for (CallStackTree* merged : *list) writeNode(out, merged);
  }
  out->writeByte(0);
  if (aggregated != nullptr) {
    HeapProfilingHelper::recycleTree(aggregated, &_nodePool);
    sources.deleteValues();
  }
}

void Heapdump::handleCmdHeapDumpCreateDataSet(DataWriter* out, DataReader* in) {
  _session->enterMonitor(VIEW_MONITORS, nullptr);
  const int kind = in->readByte(0);
  if (kind == KIND_ALLOCATION_TREE) doAllocSelection(in, out);
  out->writeByte(0);
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  if (classes == nullptr) {
    out->writeByte(0);
  } else {
    classes->writeClassDescriptions(out, true);
  }
  _session->exitMonitor(VIEW_MONITORS, nullptr);
}

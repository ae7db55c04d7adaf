/*
 * Merges a source tree into a target tree while applying filters, an aggregation level and a
 * thread-state mode. preVisit decides whether a source node gets a target node or folds into the
 * current one, and moves _target down accordingly; postVisit adds the values and moves it back up.
 * _mergedFlags ties the two together, one entry per open source node. initialize comes first, and
 * leaving the source root moves _target above its start, so the visitor must be set up again
 * before another tree.
 */
#include "shared/CSTMergeVisitor.h"

#include <algorithm>

#include "shared/CSTClearVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/KelmorantAssert.h"
#include "shared/MethodDesc.h"
#include "shared/ProfilingSession.h"
#include "shared/ThreadHelper.h"
#include "shared/ThreadStateMode.h"

namespace {

// Methods without class data count as special too, so code that has ruled out special nodes may
// dereference the class data.
bool isSpecial(const MethodDesc* method) {
  return !CallStackTree::isRealMethod(method) || method->getClassData() == nullptr;
}

void appendUnique(std::vector<long long>* ids, long long id) {
  if (std::find(ids->begin(), ids->end(), id) == ids->end()) ids->push_back(id);
}

}  // namespace

CSTMergeVisitor::CSTMergeVisitor()
    : _markedSource(nullptr),
      _markedTarget(nullptr),
      _target(nullptr),
      _pool(nullptr),
      _sourceRoot(nullptr),
      _useViewFilters(false),
      _mode(ThreadStateMode::RUNNABLE),
      _level(LEVEL_METHOD),
      _removeTakenIds(false),
      _allUrls(false),
      _idMap(nullptr),
      _sourceIdMap(nullptr),
      _idsFromMap(false),
      _sourceToTarget(nullptr),
      _targetToSource(nullptr),
      _targetToSources(nullptr),
      _session(nullptr) {}

// The session must not be null. The marks and the optional source and target maps are dropped
// here, so they have to be set afterwards.
void CSTMergeVisitor::initialize(ProfilingSession* session, CallStackTree* targetRoot,
                                 InstancePool<CallStackTree>* pool, int level, bool useViewFilters,
                                 int mode, AnnotationIdMap* idMap, bool idsFromMap,
                                 AnnotationIdMap* sourceIdMap, bool removeTakenIds) {
  _session = session;
  _target = targetRoot;
  _pool = pool;
  _level = level;
  _useViewFilters = useViewFilters;
  _mode = mode;
  _idMap = idMap;
  _idsFromMap = idsFromMap;
  // Without a map of its own, the source's ids are looked up in the map that also receives them.
  _sourceIdMap = sourceIdMap != nullptr ? sourceIdMap : idMap;
  _removeTakenIds = removeTakenIds;
  _markedSource = nullptr;
  _markedTarget = nullptr;
  _sourceRoot = nullptr;
  _mergedFlags.clear();
  _sourceToTarget = nullptr;
  _targetToSource = nullptr;
  _targetToSources = nullptr;
  _allUrls = session->isAllUrls();
}

void CSTMergeVisitor::mergeTree(CallStackTree* sourceRoot) { sourceRoot->depthFirstTraversal(this); }

bool CSTMergeVisitor::isVisible(const MethodDesc* method) const {
  return !method->getIsFiltered(false, false) && !method->getIsViewFiltered(_useViewFilters);
}

// Differs from isVisible only in the second flag. It is asked about the caller, to decide whether
// an invisible callee still gets a node.
bool CSTMergeVisitor::passesParentTest(const MethodDesc* method) const {
  return !method->getIsFiltered(false, true) && !method->getIsViewFiltered(_useViewFilters);
}

bool CSTMergeVisitor::preVisit(CallStackTree* source) {
  // _target is null once the walk has climbed past a target root that has no parent.
  if (_target == nullptr) return false;
  // Above method level the line is 0, so calls from different lines share one node.
  const unsigned short line = _level == LEVEL_METHOD ? source->getLineNumber() : 0;
  bool merged = true;
  if (_sourceRoot == nullptr) {
    _sourceRoot = source;  // maps onto the initial target
  } else {
    MethodDesc* method = source->getMethodDesc();
    const bool special = isSpecial(method);
    const bool visible = special || isVisible(method);
    const CallStackTree* parent = source->getParent();
    const MethodDesc* parentMethod = parent != nullptr ? parent->getMethodDesc() : nullptr;
    const bool topLevel = !CallStackTree::isRealMethod(parentMethod);
    const bool parentAcceptable = topLevel || passesParentTest(parentMethod);
    const ClassData* classData = special ? nullptr : method->getClassData();

    MethodDesc* targetMethod = method;
    // If visible A calls filtered F, which calls filtered G, F gets a node because A passes the
    // parent test. When F fails that test, G gets none and _target stays at F.
    if (!visible && !parentAcceptable) {
      merged = false;  // deeper filtered calls fold into the first filtered node
    } else if (topLevel && !special && !visible && !source->hasUnfilteredChildren(_useViewFilters)) {
      // A null method with the line as key: such top-level calls share a node when their lines are
      // equal.
      targetMethod = nullptr;  // ends in the summary node
    } else if (_level != LEVEL_METHOD && !special && !classData->isPseudoClass()) {
      switch (_level) {
        case LEVEL_CLASS:
          targetMethod = classData->classMethodDesc;
          break;
        case LEVEL_PACKAGE:
          targetMethod = classData->packageMethodDesc;
          break;
        case LEVEL_COMPONENT:
          // Ordinary classes have no component, so their nodes fold into the nearest node above.
          if (classData->kind == ClassData::KIND_ORDINARY) {
            merged = false;
          } else {
            targetMethod = classData->displayMethodDesc != nullptr
                               ? classData->displayMethodDesc
                               : classData->classMethodDesc;
          }
          break;
        default:
          targetMethod = nullptr;
          break;
      }
    }
    // Probe annotations without visible callees fold into their caller. A
    // source whose ids come from a map is a merged tree (the dead threads',
    // an evicted slot), where this already ran: a probe kept there lost its
    // folded callees, and folding it again would drop the probe itself.
    if (merged && !_allUrls && !_idsFromMap && !special && classData->kind == ClassData::KIND_ANNOTATION &&
        !source->hasUnfilteredChildren(false)) {
      merged = false;
    }
    if (merged) {
      if (!_useViewFilters && targetMethod != nullptr && _level == LEVEL_METHOD &&
          CallStackTree::isExceptionalSlotLine(line)) {
        _target = exceptionalTarget(source, targetMethod);
      } else if (_level != LEVEL_METHOD && targetMethod != nullptr &&
                 targetMethod == _target->getMethodDesc()) {
        // At class level, A.x calling A.y stays on one node. Only the current target is compared,
        // so A > B > A still gives three nodes.
        merged = false;  // consecutive nodes of one class, package or component
      } else {
        _target = _target->getOrAddChild(targetMethod, line, _pool);
      }
    }
  }
  // Runs for folded nodes too: their ids go to the node they folded into.
  carryAnnotationIds(source);
  if (source == _markedSource) _markedTarget = _target;
  // Pushed whether or not the node was merged, so that postVisit pops exactly one flag per visit.
  _mergedFlags.push_back(merged ? 1 : 0);
  return true;
}

// Picks the target for one exceptional invocation: a free slot first, else the slot of the fastest
// one if the source is slower, else the rest node. With a cap of 3, slots at 50, 20 and 40 and a
// source at 30, the 20 is evicted and its slot reused; a source at 10 goes to the rest.
CallStackTree* CSTMergeVisitor::exceptionalTarget(CallStackTree* source, MethodDesc* method) {
  const int cap = std::min(_session->getExceptionalCap(), CallStackTree::MAX_EXCEPTIONAL_SLOTS);
  const int timeType = _session->getExceptionalTimeType();
  long long lowest = ThreadHelper::getExceptionalTime(source, timeType);
  CallStackTree* fastest = nullptr;
  for (int i = 0; i < cap; ++i) {
    const unsigned short line = static_cast<unsigned short>(CallStackTree::LINE_EXCEPTIONAL_FIRST_SLOT - i);
    CallStackTree* slot = _target->getChild(method, line);
    // Slots are filled in order, so the first gap ends the search.
    if (slot == nullptr) return _target->addChild(method, line, _pool);
    const long long time = ThreadHelper::getExceptionalTime(slot, timeType);
    // Strictly less: on a tie the slot keeps its invocation and the source goes to the rest.
    if (time < lowest) {
      fastest = slot;
      lowest = time;
    }
  }
  if (fastest == nullptr) {
    return _target->getOrAddChild(method, CallStackTree::LINE_EXCEPTIONAL_REST, _pool);
  }
  // A slot with a negative time is handed out without eviction, and the source adds to whatever it
  // holds.
  if (lowest < 0) return fastest;
  return evictSlot(fastest, method);
}

// Moves a slot's contents into the rest node and returns the emptied slot. A separate visitor does
// it, since this one is in the middle of its own walk.
CallStackTree* CSTMergeVisitor::evictSlot(CallStackTree* slot, MethodDesc* method) {
  CallStackTree* rest = _target->getOrAddChild(method, CallStackTree::LINE_EXCEPTIONAL_REST, _pool);
  CSTMergeVisitor eviction;
  // The slot is that merge's source root, so it maps straight onto the rest node. Its id lists are
  // taken from the map and removed there, leaving none behind for the next occupant.
  eviction.initialize(_session, rest, _pool, LEVEL_METHOD, false, ThreadStateMode::RUNNABLE, _idMap,
                      true, _idMap, true);
  eviction.mergeTree(slot);
  CSTClearVisitor clear(true);
  // Only after the merge, which still reads these values and ids. The slot's child nodes remain,
  // with zero values.
  slot->depthFirstTraversal(&clear);
  return slot;
}

void CSTMergeVisitor::carryAnnotationIds(CallStackTree* source) {
  if (_idMap == nullptr || source->getAnnotationId() == 0) return;
  // -1 only marks that the node has ids; the ids themselves are in the map, as one target can
  // collect several.
  _target->setAnnotationId(-1);
  std::vector<long long>* ids = _idMap->get(_target);
  if (ids == nullptr) {
    ids = new std::vector<long long>();
    _idMap->put(_target, ids);
  }
  if (!_idsFromMap) {
    appendUnique(ids, source->getAnnotationId());
    return;
  }
  std::vector<long long>* taken = _sourceIdMap->get(source);
  // When source and target share one list, there is nothing to copy, and deleting it below would
  // destroy the target's ids.
  if (taken == nullptr || taken == ids) return;
  for (long long id : *taken) appendUnique(ids, id);
  if (_removeTakenIds) {
    _sourceIdMap->remove(source);
    delete taken;
  }
}

void CSTMergeVisitor::postVisit(CallStackTree* source) {
  if (_target == nullptr) return;
  const MonitorTimeValues* record = source->getMonitorTimeValues();
  if (record != nullptr) {
    switch (_mode) {
      case ThreadStateMode::WAITING:
      case ThreadStateMode::BLOCKING:
      case ThreadStateMode::NET_IO:
        // Before the merged test below, so that a folded node's monitor time still reaches the
        // node it folded into.
        _target->addValue(ThreadStateMode::monitorTime(record, _mode), true);
        _target->addSecondValue(static_cast<unsigned int>(ThreadStateMode::monitorCount(record, _mode)),
                                true);
        break;
      case ThreadStateMode::ALL_STATES:
        _target->addValue(ThreadStateMode::monitorTime(record, _mode), true);
        break;
      default:
        break;
    }
  }
  // Recorded before _target climbs, and for folded sources too, so several sources can point to
  // one target.
  if (_sourceToTarget != nullptr) _sourceToTarget->put(source, _target);
  if (_targetToSource != nullptr) _targetToSource->put(_target, source);
  if (_targetToSources != nullptr) {
    std::vector<CallStackTree*>* sources = _targetToSources->get(_target);
    if (sources == nullptr) {
      sources = new std::vector<CallStackTree*>();
      _targetToSources->put(_target, sources);
    }
    sources->push_back(source);
  }
  KELMORANT_ASSERT(!_mergedFlags.empty());
  const int merged = _mergedFlags.back();
  _mergedFlags.pop_back();
  // A folded node's value is dropped, as its caller's value already includes it; its count is
  // dropped with it. _target stays, since preVisit did not move it down.
  if (merged == 0) return;
  // In the waiting, blocking and network modes the figures come from the monitor record alone, so
  // the node's own value and count stay out.
  if (_mode == ThreadStateMode::RUNNABLE || _mode == ThreadStateMode::ALL_STATES) {
    _target->setValue(_target->getValue() + source->getValue());
    _target->setSecondValue(_target->getSecondValue() + source->getSecondValue());
  }
  _target = _target->getParent();
}

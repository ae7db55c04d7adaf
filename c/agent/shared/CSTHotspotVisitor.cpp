/*
 * Gathers values into one hot spot per method, taken from the pool at the first node of that
 * method and kept in the map. With filtering or a component type, addCstOrigin receives each
 * counted node; otherwise the walk derives the self values itself, with a stack that preVisit
 * pushes and postVisit pops.
 */
#include "shared/CSTHotspotVisitor.h"

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/MethodDesc.h"

CSTHotspotVisitor::CSTHotspotVisitor()
    : _source(nullptr),
      _hotspots(nullptr),
      _nodePool(nullptr),
      _hotspotPool(nullptr),
      _subtractChildCalls(false),
      _filtered(false),
      _componentType(0) {}

void CSTHotspotVisitor::initialize(HotspotMap* hotspots, InstancePool<CallStackTree>* nodePool,
                                   InstancePool<Hotspot>* hotspotPool, CallStackTree* source,
                                   bool subtractChildCalls, bool filtered, int componentType) {
  _hotspots = hotspots;
  _nodePool = nodePool;
  _hotspotPool = hotspotPool;
  _source = source;
  _subtractChildCalls = subtractChildCalls;
  _filtered = filtered;
  _componentType = componentType;
  _path.clear();
}

bool CSTHotspotVisitor::preVisit(CallStackTree* node) {
  MethodDesc* method = node->getMethodDesc();
  if (_filtered && node->isFilteredBelowFirstLevel()) return true;
  if (_componentType != 0) {
    const ClassData* classData =
        CallStackTree::isRealMethod(method) ? method->getClassData() : nullptr;
    if (classData == nullptr || classData->kind != _componentType) return true;
  }
  Hotspot* hotspot = _hotspots->get(method);
  if (hotspot == nullptr) {
    hotspot = _hotspotPool->getInstance();
    hotspot->initialize(method, _nodePool, _source, _subtractChildCalls,
                        method != nullptr && _filtered, _componentType == 0);
    _hotspots->put(method, hotspot);
  }
  if (_filtered || _componentType != 0) {
    hotspot->addCstOrigin(node);
    return true;
  }
  // The same self values as addCstOrigin's, summed in another order.
  hotspot->addValues(node->getValue(), node->getSecondValue());
  // If A with value 100 calls B with 30 and C with 20, A's hot spot gets +100, -30 and -20 and
  // ends at 50.
  if (!_path.empty()) {
    // The count is unsigned: 0u - 3 wraps to 4294967293, which takes 3 away when added in 32 bits.
    _path.back()->addValues(-node->getValue(), _subtractChildCalls ? 0u - node->getSecondValue() : 0u);
  }
  _path.push_back(hotspot);
  return true;
}

void CSTHotspotVisitor::postVisit(CallStackTree*) {
  // With filtering or a component type nothing was pushed, so the stack is empty here.
  if (!_path.empty()) _path.pop_back();
}

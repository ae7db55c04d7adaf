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
  hotspot->addCstOrigin(node);
  return true;
}

#ifndef KELMORANT_SHARED_CSTHOTSPOTVISITOR_H
#define KELMORANT_SHARED_CSTHOTSPOTVISITOR_H

#include <vector>

#include "shared/CSTVisitor.h"
#include "shared/Hotspot.h"
#include "shared/InstancePool.h"
#include "shared/PointerHashMap.h"

// Collects one hot spot per method over the visited tree: each node adds its
// self values to its method's hot spot. With filtering, a filtered node below
// the first level adds nothing of its own, so its time stays with its nearest
// unfiltered caller; with a component type, only methods of classes of that
// kind count, with their inclusive time.
class CSTHotspotVisitor : public CSTVisitor {
 public:
  // Method record (null for the root) to its hot spot.
  typedef PointerHashMap<Hotspot, void*> HotspotMap;

  CSTHotspotVisitor();

  // map, node pool for backtraces, hot-spot pool, source tree,
  // subtractChildCalls, filtered, componentType (0: all classes).
  void initialize(HotspotMap* hotspots, InstancePool<CallStackTree>* nodePool,
                  InstancePool<Hotspot>* hotspotPool, CallStackTree* source, bool subtractChildCalls,
                  bool filtered, int componentType);

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override;

 private:
  CallStackTree* _source;
  HotspotMap* _hotspots;
  InstancePool<CallStackTree>* _nodePool;
  InstancePool<Hotspot>* _hotspotPool;
  bool _subtractChildCalls;
  bool _filtered;
  int _componentType;
  // Without filtering and component type every node counts: the hot spots
  // of the path to the visited node, so that a node's values leave its
  // caller's as it is visited, instead of each node summing its children.
  std::vector<Hotspot*> _path;
};

#endif

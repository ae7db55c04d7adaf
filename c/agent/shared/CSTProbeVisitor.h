#ifndef KELMORANT_SHARED_CSTPROBEVISITOR_H
#define KELMORANT_SHARED_CSTPROBEVISITOR_H

#include <set>
#include <vector>

#include "shared/CSTVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/InstancePool.h"

// Collects the call sites of requested probe events: every node of a thread
// tree whose annotation id (low 32 bits) was asked for puts its path from
// the thread's root into the call-site tree (shared prefixes once, nodes with
// time 1 and count 0) and its id at the node that ends the path.
class CSTProbeVisitor : public CSTVisitor {
 public:
  CSTProbeVisitor(InstancePool<CallStackTree>* pool, CallStackTree* callSites, const std::set<int>* ids,
                  CallStackTree::AnnotationIdMap* idMap)
      : _pool(pool), _callSites(callSites), _ids(ids), _idMap(idMap) {}
  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

 private:
  InstancePool<CallStackTree>* _pool;
  CallStackTree* _callSites;
  const std::set<int>* _ids;
  CallStackTree::AnnotationIdMap* _idMap;
  std::vector<CallStackTree*> _path;  // reused
};

#endif

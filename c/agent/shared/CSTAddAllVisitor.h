#ifndef KELMORANT_SHARED_CSTADDALLVISITOR_H
#define KELMORANT_SHARED_CSTADDALLVISITOR_H

#include "shared/CSTVisitor.h"
#include "shared/PointerHashMap.h"

// Puts every visited node into a map, as key and value.
class CSTAddAllVisitor : public CSTVisitor {
 public:
  explicit CSTAddAllVisitor(PointerHashMap<CallStackTree, CallStackTree*>* nodes) : _nodes(nodes) {}

  bool preVisit(CallStackTree* node) override {
    _nodes->put(node, node);
    return true;
  }
  void postVisit(CallStackTree*) override {}

 private:
  PointerHashMap<CallStackTree, CallStackTree*>* _nodes;
};

#endif

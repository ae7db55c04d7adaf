#ifndef KELMORANT_SHARED_CSTADDIDSVISITOR_H
#define KELMORANT_SHARED_CSTADDIDSVISITOR_H

#include "shared/CSTVisitor.h"
#include "shared/PointerHashSet.h"

// Adds every visited node to a set (the identities a loaded tree offers).
class CSTAddIdsVisitor : public CSTVisitor {
 public:
  explicit CSTAddIdsVisitor(PointerHashSet<void>* ids) : _ids(ids) {}

  bool preVisit(CallStackTree* node) override {
    _ids->add(node);
    return true;
  }
  void postVisit(CallStackTree*) override {}

 private:
  PointerHashSet<void>* _ids;
};

#endif

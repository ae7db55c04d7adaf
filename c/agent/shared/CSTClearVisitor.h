#ifndef KELMORANT_SHARED_CSTCLEARVISITOR_H
#define KELMORANT_SHARED_CSTCLEARVISITOR_H

#include "shared/CSTVisitor.h"

// Zeroes every visited node's value, count and monitor times, keeping the
// nodes and their side records (and, unless told otherwise, annotation ids).
class CSTClearVisitor : public CSTVisitor {
 public:
  explicit CSTClearVisitor(bool clearAnnotationIds = false) : _clearAnnotationIds(clearAnnotationIds) {}

  void setClearAnnotationIds(bool clear) { _clearAnnotationIds = clear; }

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

 private:
  bool _clearAnnotationIds;
};

#endif

#ifndef KELMORANT_SHARED_CSTAUTOTUNEVISITOR_H
#define KELMORANT_SHARED_CSTAUTOTUNEVISITOR_H

#include "shared/CSTVisitor.h"

// Sums every method's invocations and self time over call trees into the
// method records' auto-tune accumulators, and the self time of all nodes.
// Time a node spent waiting, blocked or in net I/O is not the method's own
// cost: a node whose self time is below those times adds its count only.
class CSTAutoTuneVisitor : public CSTVisitor {
 public:
  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree* node) override { (void)node; }
  long long getTotalSelfTime() const { return _totalSelfTime; }

 private:
  long long _totalSelfTime = 0;
};

#endif

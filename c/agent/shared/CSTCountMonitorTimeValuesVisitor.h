#ifndef KELMORANT_SHARED_CSTCOUNTMONITORTIMEVALUESVISITOR_H
#define KELMORANT_SHARED_CSTCOUNTMONITORTIMEVALUESVISITOR_H

#include "shared/CSTVisitor.h"

// Sums the monitor time of one kind over the visited nodes: thread-state mode
// 2 waiting, 3 blocking, 5 network I/O, 4 all three; other modes add nothing.
class CSTCountMonitorTimeValuesVisitor : public CSTVisitor {
 public:
  explicit CSTCountMonitorTimeValuesVisitor(int mode) : _mode(mode), _sum(0) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

  long long getSum() const { return _sum; }

 private:
  int _mode;
  long long _sum;
};

#endif

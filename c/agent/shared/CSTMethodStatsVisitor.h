#ifndef KELMORANT_SHARED_CSTMETHODSTATSVISITOR_H
#define KELMORANT_SHARED_CSTMETHODSTATSVISITOR_H

#include "shared/CSTVisitor.h"
#include "shared/PointerHashMap.h"

// Sums per method, over the visited tree, the time (milliseconds, truncated
// per node) and count that the thread-state mode selects. The maps are keyed
// by method record and hold the sums as integers in their value pointers.
class CSTMethodStatsVisitor : public CSTVisitor {
 public:
  typedef PointerHashMap<void, void*> SumMap;

  CSTMethodStatsVisitor() : _mode(1), _counts(nullptr), _times(nullptr) {}

  void initialize(SumMap* counts, SumMap* times, int mode) {
    _counts = counts;
    _times = times;
    _mode = mode;
  }

  // The sum a map holds for a method (0 when absent).
  static long long sumOf(SumMap* map, void* method);

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

 private:
  static void addTo(SumMap* map, void* method, long long amount);

  int _mode;
  SumMap* _counts;
  SumMap* _times;
};

#endif

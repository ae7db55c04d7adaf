/*
 * Derives a time and a count from each node with a method and adds them to two maps whose value
 * pointers are the sums themselves, so a sum needs no allocation.
 */
#include "shared/CSTMethodStatsVisitor.h"

#include <cstdint>

#include "shared/CallStackTree.h"
#include "shared/ThreadStateMode.h"

long long CSTMethodStatsVisitor::sumOf(SumMap* map, void* method) {
  return static_cast<long long>(reinterpret_cast<std::intptr_t>(map->get(method)));
}

void CSTMethodStatsVisitor::addTo(SumMap* map, void* method, long long amount) {
  const long long sum = sumOf(map, method) + amount;
  map->put(method, reinterpret_cast<void*>(static_cast<std::intptr_t>(sum)));
}

bool CSTMethodStatsVisitor::preVisit(CallStackTree* node) {
  void* method = node->getMethodDesc();
  if (method == nullptr) return true;
  long long time = 0;
  long long count = 0;
  if (_mode == ThreadStateMode::RUNNABLE || _mode == ThreadStateMode::ALL_STATES) {
    // Self time: 5000 with children of 3000 leaves 2000, so a caller does not count its callees'
    // time again.
    time = node->getValue() - node->getChildrenValue(false);
    count = node->getSecondValue();
  }
  if (const MonitorTimeValues* record = node->getMonitorTimeValues()) {
    time += ThreadStateMode::monitorTime(record, _mode);
    count += ThreadStateMode::monitorCount(record, _mode);
  }
  // Divided before summing: two nodes of 1500 add 1 each, giving 2.
  addTo(_times, method, time / 1000);
  addTo(_counts, method, count);
  return true;
}

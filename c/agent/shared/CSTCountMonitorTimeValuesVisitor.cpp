/*
 * Adds up the monitor time that the mode selects, passing over nodes without a monitor record.
 */
#include "shared/CSTCountMonitorTimeValuesVisitor.h"

#include "shared/CallStackTree.h"
#include "shared/ThreadStateMode.h"

bool CSTCountMonitorTimeValuesVisitor::preVisit(CallStackTree* node) {
  const MonitorTimeValues* record = node->getMonitorTimeValues();
  if (record != nullptr) _sum += ThreadStateMode::monitorTime(record, _mode);
  return true;
}

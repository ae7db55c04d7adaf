/*
 * Adds each node's count and self time to its method record and the same self time to a running
 * total; nothing here resets either between walks.
 */
#include "shared/CSTAutoTuneVisitor.h"

#include "shared/CallStackTree.h"
#include "shared/MethodDesc.h"
#include "shared/MonitorTimeValues.h"

bool CSTAutoTuneVisitor::preVisit(CallStackTree* node) {
  MethodDesc* method = node->getMethodDesc();
  // A root, or the mark of entries whose stack was not recorded: no method.
  if (method == nullptr || method == CallStackTree::unrecordedMarker()) return true;
  method->autoTuneCount += static_cast<int>(node->getSecondValue());
  const long long self = node->getValue() - node->getChildrenValue(false);
  if (const MonitorTimeValues* monitor = node->getMonitorTimeValues()) {
    // With a self time of 70 and 80 held, the count above stays added but no time is.
    const long long held = monitor->getWaitingTime() + monitor->getBlockingTime() + monitor->getNetIOTime();
    if (self < held) return true;
  }
  method->autoTuneSelfTime += self;
  _totalSelfTime += self;
  return true;
}

/*
 * Zeroes the measurements in place, so a cleared tree can be filled again.
 */
#include "shared/CSTClearVisitor.h"

#include "shared/CallStackTree.h"

bool CSTClearVisitor::preVisit(CallStackTree* node) {
  node->setValue(0);
  node->setSecondValue(0);
  if (MonitorTimeValues* record = node->getMonitorTimeValues()) record->clear(_clearAnnotationIds);
  return true;
}

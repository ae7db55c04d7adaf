#ifndef KELMORANT_SHARED_THREADSTATEMODE_H
#define KELMORANT_SHARED_THREADSTATEMODE_H

#include "shared/MonitorTimeValues.h"

// The thread-state modes by which views, exceptional-method times and
// statistics select what a node contributes.
namespace ThreadStateMode {

const int RUNNABLE = 1;
const int WAITING = 2;
const int BLOCKING = 3;
const int ALL_STATES = 4;
const int NET_IO = 5;

// The monitor time a record holds for the mode: its waiting, blocking or
// network I/O time, all three for ALL_STATES, 0 for RUNNABLE and other values.
inline long long monitorTime(const MonitorTimeValues* record, int mode) {
  switch (mode) {
    case WAITING:
      return record->getWaitingTime();
    case BLOCKING:
      return record->getBlockingTime();
    case NET_IO:
      return record->getNetIOTime();
    case ALL_STATES:
      return record->getWaitingTime() + record->getBlockingTime() + record->getNetIOTime();
    default:
      return 0;
  }
}

// The matching count for the single-state modes 2, 3 and 5; 0 otherwise.
inline int monitorCount(const MonitorTimeValues* record, int mode) {
  switch (mode) {
    case WAITING:
      return record->getWaitingCount();
    case BLOCKING:
      return record->getBlockingCount();
    case NET_IO:
      return record->getNetIOCount();
    default:
      return 0;
  }
}

}  // namespace ThreadStateMode

#endif

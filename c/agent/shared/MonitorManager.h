#ifndef KELMORANT_SHARED_MONITORMANAGER_H
#define KELMORANT_SHARED_MONITORMANAGER_H

#include "shared/MonitorTimeValues.h"

class ClassData;
class DataReader;
class DataWriter;

// The record of one monitor: which monitor (a raw monitor of the VM or a
// Java object's monitor, by identity), the number the views show for it, its
// class when known, and the waiting and blocking totals of all threads.
class MonitorManager {
 public:
  // Text buffer of the monitor views.
  static char s_monitorNameBuffer[1024];

  MonitorManager();
  MonitorManager(bool raw, long long monitorId);

  int getDisplayId() const { return displayId; }
  long long getMonitorId() const { return static_cast<long long>(monitorId); }
  ClassData* getClassData() const { return classData; }
  bool isRaw() const { return raw; }
  MonitorTimeValues* getMonitorTimeValues() { return &monitorTimeValues; }
  // Zeroes the totals' times and counts (not the annotation id) and returns them.
  MonitorTimeValues* clearStats();

  // A row of the monitor statistics by monitors: u1 1, the name "CLASS (id:
  // N)" ("[raw monitor]" for a monitor without class), the totals; nothing
  // for a monitor that was never blocked on, waited at or used for network
  // I/O.
  void writeStats(DataWriter* out) const;

  // The monitor record: the totals' monitor-time record, u4 display id,
  // class ID, jlong monitor id, u1 raw flag.
  void write(DataWriter* out) const;
  // Reads a record of a stream of the given format version. Up to version
  // 21 an identity of the stream's width stands for the monitor id; it is
  // dropped, and the record's own address becomes the id, so that every
  // monitor of such a stream is told apart.
  void read(DataReader* in, int version);

 protected:
  bool raw;
  unsigned long long monitorId;
  unsigned int displayId;
  ClassData* classData;  // null until known; always null for raw monitors
  MonitorTimeValues monitorTimeValues;
};

#endif

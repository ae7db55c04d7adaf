#ifndef KELMORANT_SHARED_MONITORTIMEVALUES_H
#define KELMORANT_SHARED_MONITORTIMEVALUES_H

#include "shared/Publication.h"

class DataReader;
class DataWriter;

// Waiting, blocking and network I/O time (microseconds) and count of a call-tree
// node, a thread or a monitor; on a node also the node's annotation id (a 32-bit
// id kept sign-extended, 0 for none). Tree nodes point to one created on first
// use; threads and monitors embed one. The owner's thread adds to it while
// views read it, so every field is a relaxed atomic (shared/Publication.h).
class MonitorTimeValues {
 public:
  MonitorTimeValues() { clear(true); }

  // Zeroes the three times and counts and, with the flag, the annotation id.
  void clear(bool clearAnnotationId);
  // Adds the other record's times and counts (not its annotation id).
  void add(const MonitorTimeValues* other);
  // Copies all seven fields.
  void copyValues(const MonitorTimeValues* other);

  void addWaitingEvent(long long time, int count) {
    publication::addRelaxed(waitingTime, time);
    publication::addRelaxed(waitingCount, count);
  }
  void addBlockingEvent(long long time, int count) {
    publication::addRelaxed(blockingTime, time);
    publication::addRelaxed(blockingCount, count);
  }
  void addNetIOEvent(long long time, int count) {
    publication::addRelaxed(netIOTime, time);
    publication::addRelaxed(netIOCount, count);
  }
  // The same for a record that several threads add to at once (a monitor's
  // totals): each field is one atomic addition, so no event is lost.
  void addWaitingEventFromAnyThread(long long time, int count) {
    __atomic_fetch_add(&waitingTime, time, __ATOMIC_RELAXED);
    __atomic_fetch_add(&waitingCount, count, __ATOMIC_RELAXED);
  }
  void addBlockingEventFromAnyThread(long long time, int count) {
    __atomic_fetch_add(&blockingTime, time, __ATOMIC_RELAXED);
    __atomic_fetch_add(&blockingCount, count, __ATOMIC_RELAXED);
  }
  // True when the three counts are 0; times and annotation id are not looked at.
  bool isEmpty() const { return getWaitingCount() == 0 && getBlockingCount() == 0 && getNetIOCount() == 0; }

  long long getWaitingTime() const { return publication::loadRelaxed(waitingTime); }
  int getWaitingCount() const { return publication::loadRelaxed(waitingCount); }
  long long getBlockingTime() const { return publication::loadRelaxed(blockingTime); }
  int getBlockingCount() const { return publication::loadRelaxed(blockingCount); }
  long long getNetIOTime() const { return publication::loadRelaxed(netIOTime); }
  int getNetIOCount() const { return publication::loadRelaxed(netIOCount); }
  long long getAnnotationId() const { return publication::loadRelaxed(annotationId); }
  // Keeps the low 32 bits of the id, sign-extended.
  void setAnnotationId(long long id) {
    publication::storeRelaxed(annotationId, static_cast<long long>(static_cast<int>(static_cast<unsigned int>(id))));
  }

  // The monitor-time record: blocking count and time, waiting count and time,
  // network I/O count and time, annotation id (counts u4, the rest jlong).
  void write(DataWriter* out) const;
  // Reads the record of a stream of the given format version: network I/O from
  // version 7 on, the annotation id from version 19 on.
  void read(DataReader* in, int version);

 private:
  long long waitingTime;
  int waitingCount;
  long long blockingTime;
  int blockingCount;
  long long netIOTime;
  int netIOCount;
  long long annotationId;
};

#endif

#ifndef KELMORANT_SHARED_MONITORTIMEVALUES_H
#define KELMORANT_SHARED_MONITORTIMEVALUES_H

class DataReader;
class DataWriter;

// Waiting, blocking and network I/O time (microseconds) and count of a call-tree
// node, a thread or a monitor; on a node also the node's annotation id (a 32-bit
// id kept sign-extended, 0 for none). Tree nodes point to one created on first
// use; threads and monitors embed one.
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
    waitingTime += time;
    waitingCount += count;
  }
  void addBlockingEvent(long long time, int count) {
    blockingTime += time;
    blockingCount += count;
  }
  void addNetIOEvent(long long time, int count) {
    netIOTime += time;
    netIOCount += count;
  }
  // True when the three counts are 0; times and annotation id are not looked at.
  bool isEmpty() const { return waitingCount == 0 && blockingCount == 0 && netIOCount == 0; }

  long long getWaitingTime() const { return waitingTime; }
  int getWaitingCount() const { return waitingCount; }
  long long getBlockingTime() const { return blockingTime; }
  int getBlockingCount() const { return blockingCount; }
  long long getNetIOTime() const { return netIOTime; }
  int getNetIOCount() const { return netIOCount; }
  long long getAnnotationId() const { return annotationId; }
  // Keeps the low 32 bits of the id, sign-extended.
  void setAnnotationId(long long id) { annotationId = static_cast<int>(static_cast<unsigned int>(id)); }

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

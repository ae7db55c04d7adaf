#ifndef KELMORANT_SHARED_MONITORENTRY_H
#define KELMORANT_SHARED_MONITORENTRY_H

class CallStackTree;
class ClassData;
class DataReader;
class DataWriter;
class ThreadManager;

// One period in which one thread was blocked on, or waited on, one monitor,
// with the threads and call-tree nodes involved. A plain record: it does not
// own what it points to. Each recorder keeps one for its open period; the
// CPU part keeps copies of finished periods in its monitor history.
class MonitorEntry {
 public:
  static constexpr signed char TYPE_BLOCKED = 1;
  static constexpr signed char TYPE_WAITING = 2;

  // A waiting entry of a raw monitor, everything else zero.
  MonitorEntry();
  MonitorEntry(signed char type, long long startTime, bool raw, int displayId, ClassData* classData,
               ThreadManager* threadManager, CallStackTree* callStackTree, ThreadManager* ownerThreadManager,
               CallStackTree* ownerCallStackTree, int duration);

  // Sets every field.
  void update(signed char type, long long startTime, bool raw, int displayId, ClassData* classData,
              ThreadManager* threadManager, CallStackTree* callStackTree, ThreadManager* ownerThreadManager,
              CallStackTree* ownerCallStackTree, int duration);
  // The duration of a period still open at `now`: stored saturated, returned
  // in full.
  long long updateCurrentTime(long long now);
  // Whether the period is long enough to be kept: a waiting entry against
  // the waiting threshold, any other against the blocking threshold; never
  // for an entry without a thread or of a thread without a description.
  bool isAboveThreshold(int blockThreshold, int waitThreshold) const;

  // A period's length in the entry's 32-bit field: negative lengths (a clock
  // that could not be read) become 0, lengths beyond it the largest value.
  static int saturatedDuration(long long duration);

  // The method chain of a node: u1 1 and the method record's ID for the
  // node and every ancestor up to and including the root (whose method ID
  // is 0), innermost first; then u1 0. A null node writes u1 0 alone.
  static void writeMethodIds(DataWriter* out, CallStackTree* node);
  // u1 type, jlong start, u1 raw, u4 display id, class ID, u4 duration,
  // thread ID, owner thread ID; then the node and owner node IDs (plain form,
  // snapshots) or their method chains (chain form, answers to the front end).
  void write(DataWriter* out, bool chains) const;
  // Reads the plain form; the pointers are updatable IDs of the stream.
  void read(DataReader* in, int version);
  // A line on standard output, for diagnosis.
  void debugOut() const;

  long long startTime;  // microseconds
  int duration;         // microseconds, set when the period ends
  bool raw;             // a raw monitor of the VM rather than a Java object's monitor
  int displayId;
  ClassData* classData;  // class of the monitor object, when known
  ThreadManager* threadManager;
  CallStackTree* callStackTree;  // the thread's node when the period began
  ThreadManager* ownerThreadManager;  // blocked periods: the thread holding the monitor
  CallStackTree* ownerCallStackTree;
  signed char type;
};

#endif

#ifndef KELMORANT_SHARED_THREADMANAGER_H
#define KELMORANT_SHARED_THREADMANAGER_H

#include <vector>

#include "shared/CallStackTree.h"
#include "shared/InstancePool.h"
#include "shared/MonitorTimeValues.h"

class DataWriter;
class ThreadDesc;

// The recorded data of one thread: its description, its call tree and
// annotation tree (nodes from the record's own pool), its monitor usage
// totals, where its trees went in the swap file once it died, and the stack
// traces of thread dumps. The running agent's LiveThreadManager adds the
// live recording state; a loaded snapshot holds plain records.
//
// No locking: the thread's own events change the record, the CPU part's
// commands read it under the thread and dead-threads monitors; what they
// read while the thread changes it is published (shared/Publication.h).
class ThreadManager {
 public:
  // One frame of a thread dump: the method's identity and the line.
  struct StackFrame {
    void* methodId;
    unsigned short line;
  };
  struct StackTrace {
    long long time;  // microseconds
    std::vector<StackFrame> frames;
  };

  // Handed out for a cleared thread's tree; one zeroed node for the process.
  static CallStackTree* s_emptyCallStackTree;
  // Text buffer of the monitor usage view.
  static char s_monitorUsageStatsNameBuffer[1024];

  ThreadManager();
  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;
  // Deletes both trees whole, the description, the stack traces and the
  // pooled nodes.
  ~ThreadManager();

  // The shared empty node for a cleared record when honourCleared is set;
  // else the annotation root with `annotation`, else the call-tree root.
  CallStackTree* getCallStackTree(bool honourCleared, bool annotation) const;
  // Marks the trees to be zeroed at the thread's next event; frees nothing.
  void clear() { cleared = true; }
  bool isCleared() const { return cleared; }

  bool getIgnored() const { return ignored; }
  ThreadDesc* getThreadDesc() const { return threadDesc; }
  // Takes ownership of the description, replacing (and deleting) a former one.
  void setThreadDesc(ThreadDesc* desc);
  long long getLastCpuTime() const { return lastCpuTime; }
  void setLastCpuTime(long long time) { lastCpuTime = time; }
  // A row of the monitor statistics by threads, always written: u1 1, the
  // name "THREAD [GROUP]" ("main [main]" without a description), the totals.
  void writeMonitorUsageStats(DataWriter* out);
  MonitorTimeValues* getMonitorTimeValues() { return &monitorTimeValues; }
  // Zeroes the monitor totals' times and counts and returns them.
  MonitorTimeValues* clearMonitorUsageStats();
  InstancePool<CallStackTree>* getNodePool() { return &nodePool; }
  long long getDeadThreadsOffset() const { return deadThreadsOffset; }
  void setDeadThreadsOffset(long long offset) { deadThreadsOffset = offset; }

  // Appends a thread dump's trace (owned from now on).
  void addStackTrace(StackTrace* trace) { stackTraces.push_back(trace); }
  const std::vector<StackTrace*>& getStackTraces() const { return stackTraces; }
  // Per trace: u1 1, the time, per frame u1 1, the method ID and the line,
  // then u1 0; after the last trace u1 0. With discard the traces are freed.
  void writeStackTraces(DataWriter* out, bool discard);

 protected:
  ThreadDesc* threadDesc;                  // owned
  CallStackTree* callStackTree;            // owned root (method null)
  CallStackTree* annotationCallStackTree;  // owned root of the probe payload tree
  publication::Relaxed<bool> cleared;  // set by the thread monitor holder, read on the recording path
  publication::Relaxed<bool> ignored;  // set under the thread monitor, read on the recording path
  long long lastCpuTime;  // microseconds at the last CPU reading, -1 before
  MonitorTimeValues monitorTimeValues;
  InstancePool<CallStackTree> nodePool;
  long long deadThreadsOffset;  // position in the swap file, -1 in memory
  std::vector<StackTrace*> stackTraces;  // owned, oldest first
};

#endif

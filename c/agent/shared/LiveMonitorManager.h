#ifndef KELMORANT_SHARED_LIVEMONITORMANAGER_H
#define KELMORANT_SHARED_LIVEMONITORMANAGER_H

#include <jni.h>

#include "shared/MonitorManager.h"

class LiveCpuProfilingSession;
class LiveProfilingSession;
class LiveThreadManager;

// A monitor of the running VM. The CPU part makes one on the first
// contention or wait on a monitor and keeps it in its monitor maps. The
// period handlers run on the thread that blocks or waits; the totals are
// changed from every thread that uses the monitor, without a lock, by atomic
// additions (shared/Publication.h). The record is made and its class set
// under the heap monitor before any other thread can find it.
class LiveMonitorManager : public MonitorManager {
 public:
  // Display ids in creation order, the first being 1; the agent's own
  // monitors take numbers too.
  static int s_lastDisplayId;

  // The monitor's kind and identity (a raw monitor handle or a Java object's
  // identity) and the live session whose CPU part keeps finished periods.
  LiveMonitorManager(bool raw, void* id, LiveProfilingSession* session);

  // One of the agent's own raw monitors: nothing about it is recorded.
  bool isMyMonitor() const { return myMonitor; }
  // The object moved to a new identity.
  void setMonitorId(void* id);
  void setClassData(ClassData* cls) { classData = cls; }

  // A period begins: the thread's monitor entry is filled (type, start, the
  // monitor, the thread and its node, for blocked periods the owner and its
  // node) and becomes the thread's open entry. Only for a thread with a
  // description.
  void handleMonitorContendedEnter(JNIEnv* env, LiveThreadManager* thread, long long time,
                                   LiveThreadManager* owner);
  void handleMonitorWait(JNIEnv* env, LiveThreadManager* thread, long long time);
  // The thread's open period on this monitor ends at `time`: the entry gets
  // its duration, the monitor's totals the full period, and the CPU part the
  // entry to keep a copy of; the thread has no open entry afterwards.
  void handleMonitorContendedEntered(LiveThreadManager* thread, long long time);
  void handleMonitorWaited(LiveThreadManager* thread, long long time);

 private:
  void beginPeriod(JNIEnv* env, signed char type, LiveThreadManager* thread, long long time,
                   LiveThreadManager* owner);
  void endPeriod(LiveThreadManager* thread, long long time, bool blocked);

  LiveCpuProfilingSession* cpuSession;
  bool myMonitor;
};

#endif

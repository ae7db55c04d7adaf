#ifndef KELMORANT_SHARED_LIVECPUPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVECPUPROFILINGSESSION_H

#include <jni.h>

#include <atomic>

#include "platform/jvmpi.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/PointerHashSet.h"
#include "shared/ProfilingSession.h"
#include "shared/ThreadHandleSet.h"

class LiveMonitorManager;
class LiveProfilingSession;
class LiveThreadManager;
class MethodDesc;
class MonitorEntry;

// The CPU part of the running agent.
class LiveCpuProfilingSession : public CpuProfilingSession {
 public:
  // Built once by the live session's start-up, after its configuration
  // exists: publishes itself, takes the collection method and makes the
  // recorder kept for the first thread named "main".
  explicit LiveCpuProfilingSession(ProfilingSession* session);
  // Deletes every thread's recorder whole.
  ~LiveCpuProfilingSession() override;

  // A live thread's tree gains the interval its thread is still in.
  void traverseTree(ThreadManager* thread, CallStackTree* tree, int mode) override;

 protected:
  // A recorder's record, its running tree completed on a copy from the
  // part's node pool.
  void writeThreadRecord(DataWriter* writer, ThreadManager* thread) override;
  // Times of descriptions start at the VM's start.
  long long threadReferenceTime() const override;

 public:

  // VM method, thread and monitor events, on the thread they concern. The
  // environment arguments also identify the thread.
  // Method events of full instrumentation: entries of threads the agent
  // never saw start go to the recorder kept for "main"; hidden threads
  // record nothing. METHOD_ENTRY2 names the receiver, whose concrete class
  // would replace the declared one once the heap part knows the object.
  void handleMethodEntry(JVMPI_Event* event);
  void handleMethodEntry2(JVMPI_Event* event);
  void handleMethodExit(JVMPI_Event* event);
  // A new thread gets its recorder (the first thread named "main" the one
  // kept for it), joins the thread list and the VM's thread-local storage.
  // Takes the thread monitor (4).
  void handleThreadStart(JVMPI_Event* event);
  // The thread's recorder is marked dead with its end time; the end of a
  // thread the agent never saw start changes nothing.
  void handleThreadEnd(JVMPI_Event* event);
  // Monitor contention and waits (raw: a raw monitor of the VM; the
  // monitor is its handle or the object's identity). The owner may be null.
  void handleMonitorContendedEnter(bool raw, JNIEnv* env, JNIEnv* thread, void* monitor, JNIEnv* owner,
                                   bool monitorFlag);
  void handleMonitorContendedEntered(bool raw, JNIEnv* env, JNIEnv* thread, void* monitor);
  void handleMonitorWait(JNIEnv* env, JNIEnv* thread, void* monitor, bool monitorFlag);
  void handleMonitorWaited(JNIEnv* env, JNIEnv* thread, void* monitor);
  // A sleep reported by the Java half (no caller in the agent itself).
  void handleSleep(JNIEnv* env, JNIEnv* thread, bool sleeping);
  // The VM's answer to generateCurrentMonitorEntryData, on the requesting
  // thread: one blocked entry per recorded thread entering a monitor that
  // a recorded thread owns, one waiting entry per recorded thread waiting
  // at a monitor, into the list the request chose. The agent's own monitors
  // give none. A dump cut short ends with its last whole record.
  void handleMonitorDump(JVMPI_Event* event);
  // Re-keys the map of Java monitor objects when an object moves.
  void handleObjectMove(JVMPI_Event* event);

  // The record of a monitor, made on first use (null for a null identity).
  // Takes the heap monitor (2).
  LiveMonitorManager* getMonitorManager(bool raw, void* monitor, JNIEnv* env, bool unused);
  // Keeps a copy of a finished period when it reaches its threshold (and
  // thread-state recording is on). Takes the thread monitor (4).
  void addMonitorEntry(MonitorEntry* entry);
  // Asks the VM for a monitor dump, which fills the chosen list anew.
  void generateCurrentMonitorEntryData(JNIEnv* env, bool onlyToBeRecorded) override;
  void setMonitorThresholds(int blockThreshold, int waitThreshold) {
    _blockThreshold = blockThreshold;
    _waitThreshold = waitThreshold;
  }

  // The recorder of a thread: from the VM's thread-local storage once
  // "main" has started, else from the thread list (stored in the
  // thread-local storage when found), else the recorder kept for "main"
  // with orDefault. Without the VM profiling interface a thread's first
  // look-up makes its recorder. noStore: no thread-local storage at all.
  // Searching the list takes the thread monitor (4): callers hold neither
  // the class nor the heap monitor.
  LiveThreadManager* getThreadManager(JNIEnv* thread, bool orDefault, bool noStore);
  LiveThreadManager* getCurrentThreadManager(JNIEnv* thread, bool orDefault) {
    return getThreadManager(thread, orDefault, false);
  }
  LiveThreadManager* getDefaultThreadManager() const { return _defaultThreadManager; }
  // The Java half reports, on its main thread, that this thread runs the
  // application: its tree restarts at "main" and its start is the VM's.
  void agentMainThreadStarted(JNIEnv* env);

  // Callbacks of instrumented code (dynamic instrumentation), on the thread
  // whose method runs; a null manager is looked up from env (the recorder
  // kept for "main" when the thread is unknown). Method id 1 is the
  // calibration method: its entry and exit on one thread measure the call
  // overhead every later entry and exit subtracts. An entry answers its
  // time stamp (0: nothing timed); the first entry after recording came on
  // rebuilds the thread's frames from the VM's stack instead, which already
  // ends with the method. Exits before a thread's first entry since its
  // reset are dropped (except in Vedrask recording).
  long long agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered, bool explicitEntry,
                             LiveThreadManager* manager, bool recordTime);
  long long agentMethodExit(JNIEnv* env, int methodId, bool filtered, LiveThreadManager* manager);
  // The catching method's handler starts: the frames above it are left.
  void agentMethodExceptionHandler(JNIEnv* env, int methodId, LiveThreadManager* manager);
  // A probe method ends; without an open probe entry nothing happens.
  void exitAnnotationMethod(JNIEnv* env, MethodDesc* method, LiveThreadManager* manager);
  void agentLineNumberHint(JNIEnv* env, unsigned short line, LiveThreadManager* manager);
  void agentNetIOMethod(JNIEnv* env, int flag, LiveThreadManager* manager);
  // The thread's next entry is recorded as an exceptional method.
  void enterExceptionalMethod(JNIEnv* env);
  // The calling thread's recorder as a handle for the Java half, holding a
  // weak reference to its thread object; 0 without the VM profiling
  // interface or a recorder. Takes the thread monitor (4).
  long long createThreadHandle(JNIEnv* env, jobject thread);
  // The recorder behind a handle the Java half passes back; null for 0 and
  // for a number never handed out. Any thread, no lock.
  LiveThreadManager* threadOfHandle(long long handle) const { return _threadHandles.find(handle); }

  // Command 38: u1 record, u4 n, n x u4 tracking values; writes nothing.
  void handleCmdSetRecordCpu(DataReader* reader);
  // The monitor switch (u1 on; when on, u4 blocking and u4 waiting
  // thresholds in microseconds): thresholds, then monitor profiling on or
  // off. Fields a cut payload lacks read as 0. No command code leads here.
  void handleCmdSetRecordMonitors(DataReader* reader, JNIEnv* env);
  // Switches CPU recording (with reset: the recorded data is dropped first),
  // tells the Java agent and the threads or the sampler. Takes the
  // dead-threads and thread monitors (12).
  void setCpuRecord(bool on, bool reset, JNIEnv* env);
  // Marks every thread's record cleared, hidden ones included, and releases
  // the views' states. Takes the dead-threads and thread monitors (12).
  void reset(JNIEnv* env, PointerHashSet<LiveThreadManager>* unused);
  // Dynamic instrumentation: switching off resets the threads' frame
  // stacks when the Java half no longer records call trees; switching on
  // after that makes them rebuild their stacks. Takes the thread monitor (4).
  void initCallTreeRecord(bool on, bool wasCallTreeRecording, JNIEnv* env);
  bool isRecording() const { return LiveCpuProfilingHelper::cpuRecording; }

  // The call tracer and method statistics, both features of dynamic
  // instrumentation: asked for with another collection method they log an
  // error and change nothing. Switching either on also switches CPU
  // recording on (after the probe handler's reset) when it is off. Take the
  // dead-threads and thread monitors (12), as setCpuRecord does.
  // The tracer: unless its state stays and no reset is asked for, every
  // thread's trace starts again from its current stack; with reset the
  // entries are dropped. A negative cap keeps every entry.
  void setTraceRecord(bool on, bool recordFiltered, bool reset, int cap, JNIEnv* env);
  // Statistics switched on afresh start from empty histograms.
  void setRecordMethodStatistics(bool on, JNIEnv* env);
  // The tracer's record of a traced method entry at `time` (not 0) on the
  // thread; the thread's first one captures its stack first (updateTraces),
  // which ends with this method unless the entry is a filtered one.
  void traceMethodEntry(LiveThreadManager* thread, MethodDesc* method, long long time, bool filteredEntry, JNIEnv* env);
  // The record of a method exit (see LiveCpuProfilingHelper::exitMethod).
  void traceMethodExit(LiveThreadManager* thread, MethodDesc* method, long long time, JNIEnv* env);
  // A thread's first traced entry: a start marker, then the thread's traced
  // frames from the outermost, all with the entry's time. Takes the class
  // and thread monitors (5).
  void updateTraces(LiveThreadManager* thread, long long time, JNIEnv* env);
  // See LiveCpuProfilingHelper::doThreadDump. The calling thread is never
  // suspended; the frames are resolved to methods once every thread runs again.
  void doThreadDump(JNIEnv* env);
  // One dump of a thread: its frames (innermost first, as the VM gives
  // them) as methods and 16-bit lines from the outermost; frames without a
  // method record are left out.
  void addStackTrace(LiveThreadManager* thread, int numFrames, const JVMPI_CallFrame* frames, long long time,
                     JNIEnv* env);
  // Command 74: with takeNow a dump is taken first; clears the news flag.
  void handleCmdThreadDump(DataWriter* writer, bool takeNow) override;
  // Command 72: statistics recording is switched off first.
  void handleCmdGetMethodStatistics(DataWriter* writer) override;
  // The Java half declares the calling thread's state (modes 1 runnable, 2
  // waiting, 3 blocking, 5 network I/O); nested declarations count once.
  // Hidden threads are left alone; a reset without a declaration open
  // changes nothing.
  void setOverrideThreadStatus(JNIEnv* env, int mode);
  void resetOverrideThreadStatus(JNIEnv* env);
  int getNumThreadsAlive() const { return LiveCpuProfilingHelper::numThreadsAlive; }
  // The live part keeps every thread's trees in memory.
  void storeDeadThreads(JNIEnv* env) { (void)env; }
  long long getCallOverhead() const { return _callOverhead.load(std::memory_order_relaxed); }
  void setCallOverhead(long long overhead) { _callOverhead.store(overhead, std::memory_order_relaxed); }
  // Every thread takes its next sampled state; and the per-thread monitor
  // state is forgotten (monitor profiling switched off). Both require the
  // thread monitor (4).
  void acceptSampledStatus();
  void clearMonitorStates();
  // Marks the records of threads that have ended as ignored (a JVMPI
  // start-up found the session already running). Requires the thread monitor (4).
  void ignoreEndedThreads(JNIEnv* env);

  // News since the last VM-state answer: each reads and clears its flag
  // under the thread monitor.
  bool hasNewCallTracerData(JNIEnv* env) { return takeFlag(LiveCpuProfilingHelper::newCallTracerData, env); }
  bool hasNewMethodStatistics(JNIEnv* env) {
    return takeFlag(LiveCpuProfilingHelper::newMethodStatistics, env);
  }
  bool hasNewThreadDumps(JNIEnv* env) { return takeFlag(LiveCpuProfilingHelper::newThreadDumps, env); }
  // The methods chosen by auto-tuning since the last report (u1 1 and the
  // method ID each, generated proxy classes left out), then u1 0; the list
  // is emptied. Takes the thread monitor (4).
  void writeNewAutoTuneMethods(DataWriter* writer);
  // Auto-tuning of dynamic instrumentation: methods called more than 1000
  // times that take a noticeable share of all self time at a small average
  // cost join the auto-tune set; those new to it are appended to the list
  // writeNewAutoTuneMethods sends. Answers that list. Takes the dead-threads,
  // thread and class monitors (13).
  const std::vector<MethodDesc*>& autoTuneInstrumentation(JNIEnv* env);

 private:
  LiveProfilingSession* liveSession() const;
  // Whether the threads (or the sampler, in sampling mode) book call times.
  void setRecordTimes(bool on);
  // The recorder of a monitor event's thread, when it records.
  LiveThreadManager* recordingThread(JNIEnv* thread);
  // One entry of the monitor dump for a thread entering (owner set) or
  // waiting at the monitor, when the thread and the monitor are to show.
  void addDumpEntry(std::vector<MonitorEntry*>& list, JNIEnv* thread, LiveMonitorManager* monitor, bool raw,
                    LiveThreadManager* owner, long long now);

  // The calibration runs on one thread while every recording thread reads
  // the overhead: the environment is published before the start.
  std::atomic<long long> _callOverhead;     // microseconds of one instrumented call
  std::atomic<long long> _calibrationStart;  // clock at the calibration method's entry
  std::atomic<JNIEnv*> _calibrationEnv;
  ThreadHandleSet _threadHandles;
  LiveThreadManager* _defaultThreadManager;  // owned until it joins the thread list
  bool _defaultInList;                        // "main" has started and took it
  PointerHashSet<MethodDesc> _autoTunedMethods;
  std::vector<MethodDesc*> _newAutoTuneMethods;
  bool takeFlag(publication::Relaxed<bool>& flag, JNIEnv* env) {
    _session->enterMonitor(THREAD_MONITOR, env);
    const bool value = flag;
    flag = false;
    _session->exitMonitor(THREAD_MONITOR, env);
    return value;
  }
};

#endif

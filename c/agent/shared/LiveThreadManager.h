#ifndef KELMORANT_SHARED_LIVETHREADMANAGER_H
#define KELMORANT_SHARED_LIVETHREADMANAGER_H

#include <jni.h>

#include <utility>
#include <vector>

#include "shared/CSTClearVisitor.h"
#include "shared/CSTExceptionalMergeVisitor.h"
#include "shared/FrameStackOverflow.h"
#include "shared/MethodStatsStackEntry.h"
#include "shared/MonitorEntry.h"
#include "shared/Publication.h"
#include "shared/RecordingTimes.h"
#include "shared/ThreadManager.h"

class CSTMergeVisitor;
class LiveMonitorManager;
class LiveProfilingSession;
class MethodDesc;

// The live recording state of one Java thread on top of its recorded data:
// the frame stack of methods entered, the thread's position in its call
// tree, the time of its last event, its state bookkeeping and its payload
// totals. Entry and exit run on the thread itself (VM events, instrumentation
// callbacks) without a lock, or on the sampler thread under the thread
// monitor while the thread is suspended; the operations that change what the
// views walk (clearing, hiding, the main-thread reset) take the thread monitor.
//
// Invariants: depth lies between -1 and stackSize; calls past stackSize
// frames push nothing and are counted in the overflow, which is 0 unless
// depth is stackSize; a frame whose entry was recorded has a node on the path
// from the root to currentNode, in frame order; refused frames have none.
//
// Delete a recorder as LiveThreadManager (the base has no virtual destructor).
class LiveThreadManager : public ThreadManager {
 public:
  // Thread status characters.
  static constexpr unsigned char STATUS_RUNNABLE = '?';
  static constexpr unsigned char STATUS_BLOCKED = '@';
  static constexpr unsigned char STATUS_WAITING = 'A';
  static constexpr unsigned char STATUS_NET_IO = 'B';
  static constexpr unsigned char STATUS_DEAD = 1;
  // A line of 65535 asks for the line-number hint of instrumented code.
  static constexpr unsigned short LINE_FROM_HINT = 65535;

  // The session, the thread's handle towards the VM and a second handle the
  // record does not use. Requires the session's configuration.
  LiveThreadManager(LiveProfilingSession* session, JNIEnv* threadHandle, JNIEnv* secondHandle);
  virtual ~LiveThreadManager();

  // The thread's current node; with allocationTree, the node of the heap
  // dump's merged allocation tree for the same path, which heap recording
  // provides (null until it does).
  virtual CallStackTree* getCurrentCallStackTree(JNIEnv* env, bool allocationTree);

  // Records entering `method` called at `line` (65535: the hint), with the
  // measured call overhead; instrumentedAsFiltered tells how instrumented
  // code treats the method; recordTime asks to take and book time. Answers
  // the entry time, or 0 when the entry was refused or no time was taken. A
  // null method is dropped. A call past the frame stack's stackSize frames
  // is counted, not recorded (see LiveThreadManagerHelper::pushFrame).
  long long methodEntry(JNIEnv* env, MethodDesc* method, unsigned short line, int overhead,
                        bool instrumentedAsFiltered, bool recordTime);
  // Records leaving `method` (null: whatever is on top). exact is set for
  // the VM's exit events, filtered exits, unwinding and sampling: while
  // recording, an exact exit of a method that is not on top changes nothing.
  // An exit of a method that is not on the frame stack changes nothing; an
  // exit while calls past the cap are counted only lowers their count.
  // Answers the last event time after the exit, or 0 when nothing was exited.
  long long methodExit(JNIEnv* env, MethodDesc* method, int overhead, bool exact);
  // Exits every frame above the catching method (nothing when the catcher
  // lies past the cap).
  void methodExceptionHandler(JNIEnv* env, MethodDesc* method, int overhead);

  // Time booking (microseconds of RecordingClock).
  void recordTime(long long now, int overhead);
  void manageCpuTime(long long now);
  void sampleTime(long long period, bool hasRun, bool topIsSleep);
  void initRecordingTimes(RecordingTimes& times) const;
  void addCurrentTime(const RecordingTimes& times, CallStackTree* target, bool asValue, int mode);
  void recordStatsTime(int status, long long duration);
  void addSecondValue();
  // Fills the payload time record (annotation id, thread, CPU time, waiting,
  // blocked and network I/O totals, now) at `record`.
  void fillAnnotationInfo(JNIEnv* env, long long* record, int unused1, bool withCallSite, int unused2,
                          jlongArray unusedArray);

  // Merges this thread's `tree` with a merge visitor set up by the caller,
  // adding the still-running interval to the node the current node was
  // merged into (a view of a live thread).
  void mergeInto(CSTMergeVisitor* visitor, CallStackTree* tree, int mode);
  // The thread record of a snapshot. With a pool, a running thread that
  // records by instrumentation is written from a copy of its call tree
  // (nodes lent by the pool and given back) that includes the time of its
  // open frames; the live tree is not changed. Requires the thread and
  // dead-threads monitors (12).
  void write(DataWriter* out, InstancePool<CallStackTree>* pool);

  // Thread states. A status taken from the sampler; with `record`, a change
  // of the shown status joins the description's status history (10 ms units).
  // A dead thread stays dead.
  void setThreadStatus(unsigned char status, long long time, bool record);
  // The status the views show: an override, else network I/O, else blocked,
  // else the thread's own status.
  unsigned char getDisplayThreadStatus() const;
  // Begins a blocked period on `monitor` (null: a monitor not recorded;
  // ignored while a blocked period is already open) at `time`, with the
  // monitor's owner when known. monitorFlag: the period's end arrives as its
  // own event, not as the next method event.
  void setMonitorContendedEnter(JNIEnv* env, long long time, LiveMonitorManager* monitor,
                                LiveThreadManager* owner, bool monitorFlag);
  // Ends an open blocked or waiting period as of `time` (0: now); the
  // thread's and the node's bookings lose half the call overhead, the
  // monitor's record keeps the full period.
  void setMonitorContendedEntered(long long time, int overhead);
  // Begins a waiting period (no owner), as setMonitorContendedEnter.
  void setMonitorWait(JNIEnv* env, long long time, LiveMonitorManager* monitor, bool monitorFlag);
  void setMonitorWaited(long long time, int overhead);
  // A sleep: a waiting period without a monitor, booked without overhead.
  void sleepEnter(JNIEnv* env);
  void sleepExit();
  // Network I/O calls nest; one period runs from the outermost entry to the
  // outermost return, booked without overhead.
  void setNetIO(bool enter);
  void clearNetIO();
  bool isNetIO() const { return netIOStart > 0; }
  // A state the application declares (modes 1 runnable, 2 waiting, 3
  // blocking, 5 network I/O); overrides nest and only the outermost counts.
  void setOverrideThreadStatus(int mode);
  void resetOverrideThreadStatus();
  // Forgets the open blocked or waiting period without booking it.
  void resetMonitorManager();
  long long getCurrentMonitorContentionStartTime() const { return contentionStart; }
  long long getCurrentMonitorWaitingStartTime() const { return waitingStart; }
  // The length of the open period at `now` less half the overhead; 0 when
  // none is open.
  int getCurrentMonitorContentionDuration(long long now, int overhead) const;
  int getCurrentMonitorWaitingDuration(long long now, int overhead) const;
  // The open period's entry when its monitor is recorded (null otherwise);
  // with update, its duration is first brought up to `now`.
  MonitorEntry* getCurrentMonitorEntry(long long now, bool update);
  // Room for one more entry in both status lists of the description.
  void ensureThreadStatusCapacity();

  void reset();
  void requestReset() { resetRequested = true; }
  // Called by the owner as a callback begins.
  void applyRequestedReset() {
    if (resetRequested) {
      resetRequested = false;
      reset();
    }
  }
  // Zeroes the tree's values and the timing state after the record was
  // marked cleared; the tree's shape, depth and current node stay.
  void clearCallStackTree();
  void setInstrumentationRecord(bool on) { instrumentationRecord = on; }
  bool getInstrumentationRecord() const { return instrumentationRecord; }
  void setStatisticsRecord(bool on) { statisticsRecord = on; }
  void setLineNumberHint(unsigned short line) { lineNumberHint = line; }
  void setThreadHandle(JNIEnv* handle, JNIEnv*) { threadHandle = handle; }
  JNIEnv* getThreadHandle() const { return threadHandle; }
  unsigned char getThreadStatus() const { return threadStatus; }
  bool getIsDead() const { return threadStatus == STATUS_DEAD; }
  void enterExceptionalMethod() { exceptionalPending = true; }
  bool isExceptionalPending() const { return exceptionalPending; }
  // The next entry after an exception left frames without exits: rewinds
  // the frame stack to just below `method` (null: the top frame). When that
  // frame is the current node's, the node's parent becomes current and the
  // entry is to be recorded anew as exceptional (answers true). Nothing
  // while calls past the cap are counted, as the method was never pushed.
  bool rewindBelowFrame(MethodDesc* method);
  // One more invocation of the current node, without booking time; the
  // thread's last event is now.
  void countInvocation();
  // Pops one frame as checkMethodExit does; when it was recorded, moves to
  // the parent node, marks the next entry exceptional and answers true.
  bool exitExceptionalFrame(MethodDesc* method);
  // Hides (or shows) the thread; frees the frame stack and, unless keepTree,
  // the tree below the root. Takes the thread monitor.
  void setIgnored(bool ignore, JNIEnv* env, bool keepTree);
  // The thread runs the application's main method: outside sampling, the
  // tree restarts at the frame of the method named "main". Takes the thread monitor.
  void setAgentMainThread();
  bool isAgentMainThread() const { return agentMainThread; }
  void setIsDead(JNIEnv* env);
  // A Java AnnotationHandler$CallSite for the current position.
  jobject getCallSite(JNIEnv* env);
  CallStackTree* getCurrentAnnotationCallTree(JNIEnv*, int, jlongArray) { return annotationCallStackTree; }
  // Releases what the record holds (the Java reference through env).
  void cleanup(JNIEnv* env);

  int getDepth() const { return depth; }
  int getOverflowDepth() const { return overflow.depth; }
  int getStackSize() const { return stackSize; }
  MethodDesc* const* getFrameStack() const { return frameStack; }
  CallStackTree* getCurrentNode() const { return currentNode; }
  long long getLastEventTime() const { return lastEventTime; }
  double getCpuFactor() const { return cpuFactor; }
  long long getWallTimeSum() const { return wallTimeSum; }
  const std::vector<MethodStatsStackEntry>* getStatsStack() const { return statsStack; }

  // State that the thread-state and monitor operations, the instrumentation
  // callbacks and the sampler maintain. The fields that views and other
  // threads' monitor events read while the owner changes them are relaxed
  // atomics (shared/Publication.h).
  LiveProfilingSession* session;
  JNIEnv* threadHandle;
  jweak threadRef;  // the Java thread object, set by instrumentation callbacks
  int retransformDepth;
  long long lastCpuReadTime;
  publication::Relaxed<long long> blockedSinceEvent;
  publication::Relaxed<long long> waitingSinceEvent;
  publication::Relaxed<long long> netIOSinceEvent;
  publication::Relaxed<long long> contentionStart;
  publication::Relaxed<long long> waitingStart;
  publication::Relaxed<long long> netIOStart;
  int netIODepth;
  publication::Relaxed<long long> overrideStart;
  publication::Relaxed<int> overrideStatus;
  int overrideDepth;
  bool traceRecord;
  publication::Relaxed<unsigned char> threadStatus;
  publication::Relaxed<LiveMonitorManager*> currentMonitor;
  MonitorEntry monitorEntry;          // the open period's record, reused
  // &monitorEntry while a recorded period is open; read by the views.
  publication::Published<MonitorEntry*> currentMonitorEntry;
  long long lastMonitorEventTime;
  int lastMonitorEventKind;  // 1 blocked, 2 waiting
  unsigned short lineNumberHint;
  long long payloadBaseTime;
  long long blockedTotal;
  long long waitingTotal;
  long long netIOTotal;
  long long payloadCpuTime;
  long long blockedSincePayload;
  long long waitingSincePayload;
  long long netIOSincePayload;
  // Cleared by the thread monitor's holder as call-tree recording starts,
  // set by the owner once it has rebuilt its stack.
  publication::Relaxed<bool> callStackSynced;
  // A reset the thread monitor's holder asked for (requestReset): the owner
  // carries it out at its next callback, since no other thread may write
  // its frames while it records.
  publication::Relaxed<bool> resetRequested;
  // An instrumented or probe entry was seen since the last reset: exits
  // before it are dropped.
  bool agentEntry;
  int annotationDepth;
  publication::Relaxed<bool> monitorStateFlag;
  bool inSleep;
  bool inSleepOrWaitMethod;
  // Cleared by the owner as a monitor period begins, set under the thread
  // monitor by the Java half, read by the sampler.
  publication::Relaxed<bool> acceptSampledStatus;
  bool netIOFlag;

 private:
  friend class LiveThreadManagerHelper;

  bool recordsTimes() const;
  int timeType() const;
  // Every method event passes here, so the test stays inline.
  void closeOpenPeriod(int overhead) {
    if (waitingStart > 0 || contentionStart > 0) endOpenPeriod(overhead);
  }
  void endOpenPeriod(int overhead);
  // The end of a blocked (or waiting) period, see setMonitorContendedEntered.
  void endPeriod(bool blocked, long long time, int overhead);
  // The begin of one, see setMonitorContendedEnter. Without a monitor (a
  // sleep, or a sleep or wait method entered) it keeps a period already open.
  void beginPeriod(bool blocked, JNIEnv* env, long long time, LiveMonitorManager* monitor, LiveThreadManager* owner,
                   bool monitorFlag);
  void parkWallTime(long long wall);
  void foldExceptionalInvocation(JNIEnv* env, CallStackTree* invocation);
  void foldVedraskInvocation(JNIEnv* env, CallStackTree* invocation);
  // Merges the invocation into `into` and notes the payload moves it makes.
  void mergeInvocation(JNIEnv* env, CallStackTree* invocation, CallStackTree* into, bool merged);
  void clearInvocation(CallStackTree* invocation);
  // Frees the tree below the root and makes the root current.
  void resetTree();

  publication::Published<CallStackTree*> currentNode;  // read and followed by views
  MethodDesc** frameStack;  // owned, stackSize + 1 entries, element 0 null
  int depth;
  FrameStackOverflow overflow;
  std::vector<MethodStatsStackEntry>* statsStack;  // owned, while statistics are recorded
  publication::Relaxed<long long> lastEventTime;
  double cpuFactor;
  int stackSize;
  // Wall time parked per node in estimated-CPU mode until the thread's CPU
  // clock moves; kept as a reused list, so booking allocates nothing once
  // the list has grown.
  std::vector<std::pair<CallStackTree*, long long>> wallTimeByNode;
  long long wallTimeSum;
  publication::Relaxed<bool> instrumentationRecord;
  bool statisticsRecord;
  bool exceptionalPending;
  bool agentMainThread;
  // Folding exceptional invocations into their slots.
  CSTExceptionalMergeVisitor exceptionalMerge;
  CSTClearVisitor exceptionalClear;
  // The payload moves of one fold, collected under the thread monitor and
  // handed to the Java half once it is left; reused between folds.
  struct AnnotationMove {
    std::vector<AnnotationIdPair> pairs;
    bool merged;
  };
  std::vector<AnnotationMove> pendingAnnotationMoves;
};

#endif

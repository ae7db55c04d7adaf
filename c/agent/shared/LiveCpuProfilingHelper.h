#ifndef KELMORANT_SHARED_LIVECPUPROFILINGHELPER_H
#define KELMORANT_SHARED_LIVECPUPROFILINGHELPER_H

#include <jni.h>

#include <atomic>

#include "platform/jvmpi.h"
#include "shared/DataWriter.h"
#include "shared/PointerHashMap.h"
#include "shared/Publication.h"

class CallStackTree;
class DataReader;
class LiveCpuProfilingSession;
class LiveThreadManager;
class MethodDesc;

// Static state of the live CPU part: the recording switches and the "new
// data" flags that the VM-state answer reports and clears. The communication
// thread switches them while the recording threads read (and the flags set)
// them, so they are relaxed atomics (shared/Publication.h).
class LiveCpuProfilingHelper {
 public:
  // The live CPU part, once built.
  static inline LiveCpuProfilingSession* liveCpuProfilingSession = nullptr;
  // New threads record times from their method events (copied into each
  // new recorder); off in sampling.
  static inline publication::Relaxed<bool> instrumentationRecord = false;
  static inline publication::Relaxed<bool> cpuRecording = false;
  static inline publication::Relaxed<bool> recordMethodStatistics = false;
  static inline publication::Relaxed<bool> newCallTracerData = false;
  static inline publication::Relaxed<bool> newMethodStatistics = false;
  static inline publication::Relaxed<bool> newThreadDumps = false;
  static inline publication::Relaxed<bool> newCpuData = false;
  static inline publication::Relaxed<bool> cpuDataReset = false;
  // The call tracer: on, also methods of filtered classes, and the most
  // entries it keeps (negative: no limit). Read by recording threads
  // without a lock; switched under the thread monitor.
  static inline std::atomic<bool> traceAll{false};
  static inline std::atomic<bool> traceFiltered{false};
  static inline std::atomic<int> traceCap{0};
  // Which list the next monitor dump fills: only the monitors to record.
  static inline bool onlyToBeRecordedMonitors = false;
  // Started and not yet ended threads, hidden ones included.
  static inline std::atomic<int> numThreadsAlive{0};
  // The recorders of threads met without the VM profiling interface, by
  // the thread's JNI environment. Requires the thread monitor (4).
  static PointerHashMap<LiveThreadManager, JNIEnv*>* s_threadManagers;
  // java.lang.Thread.getId()J, looked up once.
  static inline jmethodID getThreadIdMethod = nullptr;
  // com/kelmorant/agent/Agent (global reference) and its static setTracking(I)V.
  static inline jclass agentClass = nullptr;
  static inline jmethodID trackingMethod = nullptr;
  // com/kelmorant/agent/probe/AnnotationHandler (global reference) and its
  // static reset()V, setProbeRecording(I[B)V and getProbeRecording()[B.
  static inline jclass annotationHandlerClass = nullptr;
  static inline jmethodID resetMethod = nullptr;
  static inline jmethodID setProbeRecordingMethod = nullptr;
  static inline jmethodID getProbeRecordingMethod = nullptr;

  // Reads and clears newCpuData.
  static bool hasNewCpuData() {
    const bool value = newCpuData;
    newCpuData = false;
    return value;
  }
  static bool isCpuDataReset() { return cpuDataReset; }
  static bool isRecordMethodStatistics() { return recordMethodStatistics; }

  // A recorder for the live session with the two thread handles; nothing
  // registers it.
  static LiveThreadManager* createThreadManager(JNIEnv* threadHandle, JNIEnv* secondHandle);
  // Readies a new thread's recorder: its description (name, group, start
  // time), the recording flags, the Java thread id (with an environment and
  // thread object once the VM has started), whether it is hidden, the VM
  // start time (the first thread shown fixes it) and the count of live
  // threads. Requires the thread monitor (4).
  static void prepareThread(JNIEnv* env, jobject thread, LiveThreadManager* manager, const char* name,
                            const char* group);
  // Whether a thread of that name and group is hidden from recording: the
  // agent's own threads (unless kelmorant-threads) and, unless the
  // configuration shows system threads, the VM's.
  static bool isHiddenThread(const char* name, const char* group, bool showSystemThreads);
  // The tracking values of a recording command (u4 n, n x u4) handed to the
  // Java agent one by one, then -1.
  static void readTracking(DataReader* reader, JNIEnv* env);
  // Binds the AnnotationHandler class and methods, once.
  static void initAnnotationRefs(JNIEnv* env);
  // The probe handler forgets its data before CPU recording starts
  // (AnnotationHandler.reset); nothing without an environment.
  static void resetProbeHandler(JNIEnv* env);
  // The call tracer's record of a method exit: the node's method with the
  // exit time negated, once the thread's trace has started.
  static void exitMethod(JNIEnv* env, LiveThreadManager* thread, CallStackTree* node, long long time);
  // Rebuilds the thread's frame stack from the VM's stack after a reset,
  // from the outermost frame: instrumented methods are entered with the
  // line of their caller's frame, filtered calls out of instrumented code as
  // filtered entries, and the thread's outermost real method as the root
  // even without instrumentation; constructors only below instrumented
  // frames. Pushes go through the frame-stack cap like any entry. With
  // findPayloadCaller, answers the probe method's caller's record when it
  // is the outermost frame (else null, and the walk stops there). Takes the
  // class and thread monitors (5).
  static MethodDesc* updateCallStack(LiveThreadManager* manager, int overhead, JNIEnv* env, bool recordTime,
                                     bool findPayloadCaller);
  // Which record a frame of a VM stack stands for (`chosen`: the
  // instrumentation's record, or the method's own one for the thread's
  // root) and whether to enter it as the root: the outermost real method,
  // the first "run" or "main" below a thread class's frames or else the
  // outermost frame. lookingForRoot carries the search over the frames.
  static bool getUpdateMethodDesc(MethodDesc*& chosen, MethodDesc* method, int index, int count,
                                  bool& lookingForRoot);
  // The frames of one VM stack walk (the stack rebuild, the tracer's
  // capture); used under the class and thread monitors only.
  static constexpr int MAX_CALL_FRAMES = 20000;
  static JVMPI_CallFrame frameInfo[MAX_CALL_FRAMES];

  // A thread dump: every live, shown thread's stack, all stamped with one
  // time. Takes the class and thread monitors (5).
  static void doThreadDump(JNIEnv* env);

  // The probe recording state of the Java half (AnnotationHandler.
  // getProbeRecording): byte 1 and its bytes as they are, or byte 0 without
  // an answer or the writer's environment.
  static void writeProbeRecording(DataWriter* writer);
  // The probe handler forgets its data (AnnotationHandler.reset).
  static void resetAnnotations(JNIEnv* env) { resetProbeHandler(env); }

  // Commands 64 (u1 enable, u1 trace filtered, u4 cap) and 71 (u1 record):
  // switch the tracer or the statistics; a command cut short changes
  // nothing. They write nothing.
  static void handleCmdSetTraceRecord(DataReader* reader);
  static void handleCmdSetRecordMethodStatistics(DataReader* reader);
  // Commands 87 and 90 (u4 length, that many bytes): the block goes to the
  // probe handler unchanged with the command code
  // (AnnotationHandler.setProbeRecording); a length of 0 does nothing, a
  // negative one or one beyond the payload is refused. They write nothing.
  static void handleProbeCommand(int code, JNIEnv* env, DataReader* reader);
};

#endif

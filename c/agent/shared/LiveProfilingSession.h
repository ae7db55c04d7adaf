#ifndef KELMORANT_SHARED_LIVEPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVEPROFILINGSESSION_H

#include <jni.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/jvmpi.h"
#include "shared/ProfilingSession.h"

class LiveClassProfilingSession;
class LiveCpuProfilingSession;
class LiveHeapProfilingSession;
class LiveHeapdump;
class LiveSamplerSession;
class SessionConfig;

// The running agent's one session inside the profiled VM. It is created once
// per process and never destroyed, so the session pointer of every part stays
// valid. Its parts are the live ones; its monitors are the JVMPI raw monitors
// or, when the Java half started the agent, JNI monitors on four Java objects
// (LiveProfiling holds both sets).
class LiveProfilingSession : public ProfilingSession {
 private:
  // TCP port for the front end; 0: the frames pass through the Java half.
  int _port;
  int _stackSize;          // depth of each thread's frame stack
  int _samplingStackSize;  // depth of the call traces the sampler takes
  // The current configuration (owned). Published with release order once it
  // is filled, read on every getter call.
  std::atomic<SessionConfig*> _sessionConfig;
  // Superseded configurations (owned): threads may still be reading them, and
  // they are small, so they are kept rather than deleted.
  std::vector<SessionConfig*> _retiredConfigs;
  // Guards replacing the communicator against the VM's shut-down, which
  // asks the current one for its status from another thread.
  mutable std::mutex _communicatorLock;
  // "Keeping VM alive until frontend disconnects." is logged once.
  bool _keepAliveLogged;

 public:
  static const int DEFAULT_PORT = 8849;
  static const int DEFAULT_STACK_SIZE = 10000;
  static const int DEFAULT_SAMPLING_STACK_SIZE = 1000;

  LiveProfilingSession();
  ~LiveProfilingSession() override;

  // The session singleton LiveProfiling::liveProfilingSession, created with
  // the constructor values when there is none yet.
  static LiveProfilingSession* getInstance();

  // Raw-monitor mode: the raw monitors, entered 8, 4, 1, 2 and left 2, 1, 4, 8.
  // Object-monitor mode: JNI MonitorEnter and MonitorExit on the Java objects,
  // both in the order 8, 4, 1, 2 (without an environment the caller's thread
  // environment is looked up through the VM; a thread without one locks
  // nothing). Both do nothing once the VM has shut down.
  void enterMonitor(InternalMonitor monitors, JNIEnv* env) override;
  void exitMonitor(InternalMonitor monitors, JNIEnv* env, bool forceObjectMonitors = false) override;
  // The getters read the current configuration at every call, so a
  // set-parameters command changes their answers at once.
  int getAllocTreeRecordingType() override;
  // 0 without an environment; else the Java half's Agent.vmIdentifier.
  long long getVmIdentifier(JNIEnv* env) override;
  bool isAllUrls() override;
  int getCallTreeCollectionMethod() override;
  // The configured cap, raised to 3 when it is below 3.
  int getExceptionalCap() override;
  int getExceptionalTimeType() override;

  // The current configuration; null only before start-up created one.
  SessionConfig* getSessionConfig() const { return _sessionConfig.load(std::memory_order_acquire); }
  // Publishes a filled configuration. The previous one is retired: it stays
  // valid (and is returned) for the class part to compare against and for
  // threads still reading it, and its temporary file copy is removed.
  SessionConfig* setSessionConfig(SessionConfig* config);

  // Parses the agent option string (null: no options); may end the process
  // in offline and no-wait modes. The string is copied before it is split.
  void setOptions(const char* options, JNIEnv* env);

  int getPort() const { return _port; }
  void setPort(int port) { _port = port; }
  int getStackSize() const { return _stackSize; }
  void setStackSize(int depth) { _stackSize = depth; }
  int getSamplingStackSize() const { return _samplingStackSize; }
  void setSamplingStackSize(int depth) { _samplingStackSize = depth; }

  // True for the class, heap, thread, sleep and dead-threads raw monitors
  // (their contention is the agent's own and not recorded); false for every
  // other handle, the snapshot monitor included.
  static bool isMyMonitor(JVMPI_RawMonitor monitor);

  // Waits `ms` milliseconds on the sleep monitor (without JVMPI: the Java
  // Thread.sleep); 0 waits in 200 ms steps until wakeup() was called. Nothing
  // shortens a timed sleep. A negative duration does not wait.
  void sleep(int ms, JNIEnv* env);
  // Ends a zero-length sleep at its next step; first runs the temp-file
  // clean-up when the VM waits for the front end to disconnect.
  void wakeup();

  // The parts as the live classes the running agent installs.
  LiveCpuProfilingSession* getLiveCpuProfilingSession() const;
  LiveHeapProfilingSession* getLiveHeapProfilingSession() const;
  LiveClassProfilingSession* getLiveClassProfilingSession() const;
  LiveSamplerSession* getLiveSamplerSession() const;
  LiveHeapdump* getLiveHeapdump() const;

  // The JVMPI start-up, on the thread that calls the entry point. With
  // `existing` (the session was initialised before in this process) it only
  // attaches JVMPI: interface, missing raw monitors, events.
  void init(JavaVM* vm, char* options, bool attach, bool existing);
  // The Java half's start-up, without JVMPI: the four objects of the array
  // serve as the heap, class, thread and dead-threads monitors. False, after
  // a log line, when the array holds fewer than four objects.
  bool init(JNIEnv* env, char* options, jobjectArray monitors);

  // The JVMPI event dispatcher, on the thread that reports the event.
  void notifyEvent(JVMPI_Event* event);
  // Enables METHOD_ENTRY (METHOD_ENTRY2 with concrete subclasses) and
  // METHOD_EXIT when the collection method is full instrumentation.
  bool enableCpuEvents();
  // Marks CPU profiling disabled and disables the method events.
  bool disableCpuEvents();

  // Applies the current configuration to the running agent; the first one
  // with a parsed session creates the sampler part and thread.
  void initParameters(JNIEnv* env);
  // The Java communication thread: serves front ends until the agent stops
  // (kill, interrupt, listen failure, or the VM waits for the disconnect).
  void javaCommThreadEnter(JNIEnv* env, jobject communication, int port);
  // The native communication thread's loop and the sampler thread's loop,
  // for a host that drives them on threads of its own.
  void runCommunicator(JNIEnv* env);
  void runSampler(JNIEnv* env);

  // The status of the current communicator (2 while none exists).
  int getConnectionStatus() const;
  // Installs the next communicator and returns the previous one.
  Communicator* replaceCommunicator(Communicator* next);

  // Saves a snapshot file: the gzip of the stream, u1 1, the current
  // configuration's wire form and u4 the seconds since the VM started.
  // Refused before the first configuration and once the temporary files are
  // gone; serialised by the snapshot monitor. False, with the partial file
  // removed, when the file could not be written whole. The flag is unused.
  bool saveSnapshot(const char* path, JNIEnv* env, jobject javaObject, bool flag);
  // Saves a CPU-only snapshot file of a Java-half recording; in place of the
  // configuration an empty one (u4 0, u4 0). False as for saveSnapshot.
  bool saveVedraskSnapshot(const char* path, JNIEnv* env, jobject javaObject, bool savePayloads,
                           jobjectArray payloadNames);

  // Session commands: state (44) with the live additions, VM state (59),
  // set parameters (1) with script files, get parameters (45).
  void handleCmdGetState(DataWriter* writer, DataReader* reader) override;
  void handleCmdGetVMState(DataWriter* writer);
  bool handleCmdSetParameters(DataWriter* writer, DataReader* reader);
  void handleCmdGetParameters(DataWriter* writer);

 protected:
  // Method statistics are not recorded while a snapshot is taken.
  void prepareSnapshot(JNIEnv* env) override;

 private:
  // The gzip file: the stream, then the tail that writeTail writes; false
  // (after logging, and with the file removed) when any of it failed.
  bool writeSnapshotFile(const char* path, JNIEnv* env, jobject javaObject, bool cpuOnly,
                         bool savePayloads, jobjectArray payloadNames);
};

#endif

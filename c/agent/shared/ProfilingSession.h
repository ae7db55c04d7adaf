#ifndef KELMORANT_SHARED_PROFILINGSESSION_H
#define KELMORANT_SHARED_PROFILINGSESSION_H

#include <jni.h>

#include "shared/InternalMonitor.h"
#include "shared/Publication.h"

class ClassProfilingSession;
class Communicator;
class CpuProfilingSession;
class DataReader;
class DataWriter;
class HeapProfilingSession;
class Heapdump;
class InflatedFileDataReader;
class SamplerSession;

// The hub of one profiling session: it owns the front-end communicator and the
// five session parts, carries the values that the state answer and the
// snapshot header report, and gives the parts their shared services (locking,
// the settings they consult) through virtual operations. The base answers
// from the stored values and locks nothing, which is what a loaded snapshot
// needs; LiveProfilingSession is the running agent's session.
class ProfilingSession {
 protected:
  Communicator* _communicator;                   // owned
  CpuProfilingSession* _cpuProfilingSession;     // owned
  HeapProfilingSession* _heapProfilingSession;   // owned
  ClassProfilingSession* _classProfilingSession; // owned
  // Owned; a live session has none until the first applied configuration
  // creates it (the Java-half start-up builds it at once).
  SamplerSession* _samplerSession;
  Heapdump* _heapdump;  // owned
  // Reported first in the state answer; a live session sets 2 once a
  // configuration has started the sampler thread.
  int _state;
  int _idSize;  // identifier width of a loaded snapshot
  bool _headerFlag2;
  bool _headerFlag3;
  char* _infoString1;  // owned (new[]), null: written as an empty string
  char* _infoString2;  // owned (new[])
  // Both start times: set by the communication thread as a front end
  // connects, read by a starting thread that may set the first one.
  publication::Relaxed<long long> _vmStartTimeSeconds;  // wall-clock seconds; 0 until a state answer sets it
  bool _headerFlag1;
  int _allocTreeRecordingType;
  bool _allUrls;
  int _exceptionalCap;
  int _exceptionalTimeType;
  long long _snapshotTime;  // agent-clock microseconds; 0 in a live session
  publication::Relaxed<long long> _vmStartTime;  // agent-clock microseconds; -1 until known
  long long _saveTime;      // wall-clock seconds; 0 in a live session
  int _protocolVersion;
  int _callTreeCollectionMethod;
  long long _vmIdentifier;
  bool _arrayAllocations;  // as a loaded snapshot's header says; true when it says nothing

 public:
  static const int PROTOCOL_VERSION = 37;

  ProfilingSession();
  ProfilingSession(const ProfilingSession&) = delete;
  ProfilingSession& operator=(const ProfilingSession&) = delete;
  // Deletes the communicator and the parts (CPU, heap, sampler, heap dump,
  // class, in this order), then the two strings.
  virtual ~ProfilingSession();

  // The state answer (command 44): request u1 temp-file flag; with the flag
  // set, the answer ends with the path of a new empty "kms" file for the
  // front end (the empty string when none could be made).
  virtual void handleCmdGetState(DataWriter* writer, DataReader* reader);
  // Enter and leave the internal monitors selected by the bits, entering in
  // the order dead threads (8), thread (4), class (1), heap (2); a monitor
  // already held by the caller is entered again. The base locks nothing.
  virtual void enterMonitor(InternalMonitor monitors, JNIEnv* env);
  virtual void exitMonitor(InternalMonitor monitors, JNIEnv* env, bool forceObjectMonitors = false);
  virtual int getAllocTreeRecordingType();
  virtual long long getVmIdentifier(JNIEnv* env);
  virtual bool isAllUrls();
  // 1 dynamic instrumentation, 2 full instrumentation, 3 sampling.
  virtual int getCallTreeCollectionMethod();
  virtual int getExceptionalCap();
  virtual int getExceptionalTimeType();
  // Whether array allocations are recorded: the agent's switch, or what a
  // loaded snapshot says.
  virtual bool isArrayAllocations();

  // Command 32: the snapshot transfer into the reply; request u1 by-path flag.
  void handleCmdSaveSnapshot(DataWriter* writer, DataReader* reader);

  // The snapshot stream: header, table of seven sections (s8 length, s8
  // offset, u4 CRC-32 of the body each), then the sections, each opened by
  // the magic 0xCAFED00D, in the order 1, 2, 3, 0, 4, 5, 6 (CPU-only: 3, 0,
  // 6). The stream is built in a temporary file ("kms") and handed to `out`:
  //   by-path:            u4 2, string file name, u1 keep-temp-snapshots
  //   not by-path:        u4 1, s8 length, the stream's bytes
  //   not by-path, offline: the stream's bytes alone (saved files)
  //   failure:            u4 0
  // False when the stream did not reach `out` whole; a copy cut short marks
  // `out` failed. The environment and Java object of `out` serve every Java
  // call and lock of the build. One build runs at a time in the process.
  bool write(DataWriter* out, bool byPath, bool offline, bool cpuOnly, bool savePayloads,
             jobjectArray payloadNames);
  void writeHeader(DataWriter* writer, bool cpuOnly);

  // Reads the header into the session: the format version (above 0), 0 for
  // a version below 11, -1002 above 37, -1003 for a foreign file or an
  // identifier width other than 4 or 8. Identifier remapping is on after it.
  int readHeader(InflatedFileDataReader* reader);
  // Reads a whole stream: the header, the table, a check of every section,
  // the class section, then the sections the mask selects (2 CPU, 4 heap
  // dump, 8 heap section, 16 telemetry; the class section always) that this
  // session's parts can read; the heap dump is copied into `heapDumpFile`.
  // Returns as readHeader, or -1003 for a damaged class or Java-part section
  // or a missing heap-dump file name. The reader is left at the start of the
  // Java part.
  int read(InflatedFileDataReader* reader, int mask, const char* heapDumpFile);
  // Makes the next answers of the heap part, the class part and the payload
  // hot spots complete rather than differential (a new front end).
  void resetDifferentialDataTransfer(JNIEnv* env, jobject collector);
  // Without force, only while the start time is unknown: the start time
  // becomes `microseconds` (agent clock) and the start second the wall-clock
  // second of that moment.
  void updateVmStartTime(long long microseconds, bool force);
  // The wall-clock second of an agent-clock moment.
  static long long wallClockSecondOf(long long microseconds);

  Communicator* getCommunicator() const { return _communicator; }
  void setCommunicator(Communicator* communicator) { _communicator = communicator; }
  CpuProfilingSession* getCpuProfilingSession() const { return _cpuProfilingSession; }
  HeapProfilingSession* getHeapProfilingSession() const { return _heapProfilingSession; }
  ClassProfilingSession* getClassProfilingSession() const { return _classProfilingSession; }
  // The method and class descriptions not sent yet, which close every view
  // answer; two empty lists without a registry.
  void writeNewDescriptions(DataWriter* out);
  SamplerSession* getSamplerSession() const { return _samplerSession; }
  Heapdump* getHeapdump() const { return _heapdump; }

  int getState() const { return _state; }
  int getProtocolVersion() const { return _protocolVersion; }
  bool getHeaderFlag1() const { return _headerFlag1; }
  void setState(int state) { _state = state; }
  const char* getInfoString2() const { return _infoString2; }
  // Takes a copy of the text (null: none).
  void setInfoString2(const char* text);
  long long getVmStartTime() const { return _vmStartTime; }
  long long getVmStartTimeSeconds() const { return _vmStartTimeSeconds; }
  void setVmStartTime(long long microseconds) { _vmStartTime = microseconds; }
  long long getSnapshotTime() const { return _snapshotTime; }
  int getIdSize() const { return _idSize; }
  long long getSaveTime() const { return _saveTime; }

 protected:
  // Runs before a snapshot is built; the live session stops recording
  // method statistics there.
  virtual void prepareSnapshot(JNIEnv* env);

 private:
  // The three header flags and the two info strings, as both the state
  // answer and the snapshot header carry them.
  void writeFlagsAndInfo(DataWriter* writer) const;
};

#endif

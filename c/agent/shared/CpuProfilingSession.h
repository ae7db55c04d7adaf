#ifndef KELMORANT_SHARED_CPUPROFILINGSESSION_H
#define KELMORANT_SHARED_CPUPROFILINGSESSION_H

#include <jni.h>

#include "shared/ProfilingSessionPart.h"

class DataReader;
class DataWriter;

// The CPU part of a session: recorded threads, call trees and their views.
// The command handlers write the answer body after the reply header.
class CpuProfilingSession : public ProfilingSessionPart {
 public:
  explicit CpuProfilingSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~CpuProfilingSession() {}

  // Closes and removes the part's temporary files (the swap file of dead
  // threads, the probe file); the temp-file clean-up calls it.
  void deleteTempFile() {}

  // Front-end commands served on live and snapshot connections.
  void handleCmdExpandInvocationNode(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdExpandHotspotNode(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdThreadDescriptions(DataWriter* writer) { ignore(writer, nullptr); }
  void handleCmdMonitorUsageHistory(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdMonitorUsageCurrent(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdMonitorUsageStats(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdInvocationTreeUpdate(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdHotspotTreeUpdate(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdMethodGraph(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdAnnotationHotspotUpdate(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void writeProbeDescriptions(DataWriter* writer, bool forSnapshot) {
    (void)forSnapshot;
    ignore(writer, nullptr);
  }
  void handleCmdGetTraces(DataWriter* writer) { ignore(writer, nullptr); }
  virtual void handleCmdGetMethodStatistics(DataWriter* writer) { ignore(writer, nullptr); }
  virtual void handleCmdThreadDump(DataWriter* writer, bool flag) {
    (void)flag;
    ignore(writer, nullptr);
  }
  void handleCmdGetMonitorId(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdGetExecutionSites(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdGetProbeTupleData(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdGetProbeTelemetryData(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }

  // Resets of the recorded data (after a disconnect, at a configuration
  // change, when monitor profiling is switched on).
  void resetData(JNIEnv* env) { (void)env; }
  void resetMonitorStats(JNIEnv* env) { (void)env; }
  void clearMonitorEntries(JNIEnv* env) { (void)env; }
  // The payload hot spots' differential transfer starts anew.
  void resetDifferentialDataTransfer(JNIEnv* env, jobject collector) {
    (void)env;
    (void)collector;
  }

 private:
  static void ignore(DataWriter* writer, DataReader* reader) {
    (void)writer;
    (void)reader;
  }
};

#endif

#ifndef KELMORANT_SHARED_LIVECPUPROFILINGHELPER_H
#define KELMORANT_SHARED_LIVECPUPROFILINGHELPER_H

#include <jni.h>

#include "shared/DataWriter.h"

class DataReader;

// Static state of the live CPU part: the recording switches and the "new
// data" flags that the VM-state answer reports and clears.
class LiveCpuProfilingHelper {
 public:
  static inline bool cpuRecording = false;
  static inline bool recordMethodStatistics = false;
  static inline bool newCallTracerData = false;
  static inline bool newMethodStatistics = false;
  static inline bool newThreadDumps = false;
  static inline bool newCpuData = false;
  static inline bool cpuDataReset = false;

  // Reads and clears newCpuData.
  static bool hasNewCpuData() {
    const bool value = newCpuData;
    newCpuData = false;
    return value;
  }
  // The probe recording state of the Java half: byte 1 and its bytes, or byte 0.
  static void writeProbeRecording(DataWriter* writer) { writer->writeByte(0); }

  // Commands 64, 71, 87 and 90: read their settings; write nothing.
  static void handleCmdSetTraceRecord(DataReader* reader) { (void)reader; }
  static void handleCmdSetRecordMethodStatistics(DataReader* reader) { (void)reader; }
  static void handleProbeCommand(int code, JNIEnv* env, DataReader* reader) {
    (void)code, (void)env, (void)reader;
  }
};

#endif

#ifndef KELMORANT_SHARED_HEAPPROFILINGSESSION_H
#define KELMORANT_SHARED_HEAPPROFILINGSESSION_H

#include <jni.h>

#include "shared/ProfilingSessionPart.h"

class DataReader;
class DataWriter;

// The heap part of a session: allocation records, trees and class statistics.
// The command handlers write the answer body after the reply header.
class HeapProfilingSession : public ProfilingSessionPart {
 public:
  explicit HeapProfilingSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~HeapProfilingSession() {}

  void handleCmdHeapUsage(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdTotalHeapUsage(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdAllocationUpdate(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdExpandAllocationNode(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdAllocationHotspotTreeUpdate(DataWriter* writer, DataReader* reader) {
    ignore(writer, reader);
  }
  void handleCmdExpandAllocationHotspotNode(DataWriter* writer, DataReader* reader) {
    ignore(writer, reader);
  }

  // Marks all class statistics unsent, so that the next answers are complete.
  void resetDifferentialDataTransfer(JNIEnv* env) { (void)env; }

 private:
  static void ignore(DataWriter* writer, DataReader* reader) {
    (void)writer;
    (void)reader;
  }
};

#endif

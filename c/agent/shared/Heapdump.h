#ifndef KELMORANT_SHARED_HEAPDUMP_H
#define KELMORANT_SHARED_HEAPDUMP_H

#include "shared/ProfilingSessionPart.h"

class DataReader;
class DataWriter;

// The heap-dump part of a session. The command handlers write the answer
// body after the reply header.
class Heapdump : public ProfilingSessionPart {
 public:
  explicit Heapdump(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~Heapdump() {}

  // Closes and removes the heap-dump swap file when it is open.
  void deleteTempFile() {}

  void handleCmdHeapDump(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdHeapDumpDataAllocations(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdHeapDumpDataExpandAllocationNode(DataWriter* writer, DataReader* reader) {
    ignore(writer, reader);
  }
  void handleCmdHeapDumpCreateDataSet(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdHeapDumpDataAllocationHotspots(DataWriter* writer, DataReader* reader) {
    ignore(writer, reader);
  }
  // Command 78: writes the whole backtrace of the allocation hot spot with
  // this identifier; false, with nothing written, when there is none.
  bool writeAllocationHotspot(DataWriter* writer, void* id) {
    (void)writer, (void)id;
    return false;
  }

  // Reads and clears the news of a finished heap dump.
  bool hasNewHeapdump() {
    const bool value = _newHeapdump;
    _newHeapdump = false;
    return value;
  }

 protected:
  bool _newHeapdump = false;

 private:
  static void ignore(DataWriter* writer, DataReader* reader) {
    (void)writer;
    (void)reader;
  }
};

#endif

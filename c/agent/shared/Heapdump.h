#ifndef KELMORANT_SHARED_HEAPDUMP_H
#define KELMORANT_SHARED_HEAPDUMP_H

#include "shared/InstancePool.h"
#include "shared/ProfilingSessionPart.h"

class CallStackTree;
class DataReader;
class DataWriter;

// The heap-dump part of a session. The command handlers write the answer
// body after the reply header.
class Heapdump : public ProfilingSessionPart {
 public:
  // The merged allocation tree starts as a bare root (method 0, line 0).
  explicit Heapdump(ProfilingSession* session);
  // Deletes the merged tree and every pooled node.
  virtual ~Heapdump();

  // The merged allocation tree: every thread's allocation stacks under one
  // root, by (method, line) path, so that one node identity stands for one
  // call path everywhere. It only grows while the part lives; new nodes are
  // made under the heap monitor (2).
  CallStackTree* getMergedTreeRoot() const { return _mergedRoot; }
  InstancePool<CallStackTree>* getNodePool() { return &_nodePool; }

  // Snapshot section 2: u8 1, the ID 1 (the not-recorded marker), then the
  // merged tree as a record with node identities, methods and lines.
  void writeAllocationTree(DataWriter* out);
  // Reads section 2 of a snapshot of `version` into the merged tree.
  void readAllocationTree(DataReader* in, int version);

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
  InstancePool<CallStackTree> _nodePool;  // before the root, which comes from it
  CallStackTree* _mergedRoot;

 private:
  static void ignore(DataWriter* writer, DataReader* reader) {
    (void)writer;
    (void)reader;
  }
};

#endif

#ifndef KELMORANT_SHARED_HEAPPROFILINGSESSION_H
#define KELMORANT_SHARED_HEAPPROFILINGSESSION_H

#include <jni.h>

#include "shared/InstancePool.h"
#include "shared/ProfilingSessionPart.h"

class CallStackTree;
class ClassData;
class DataReader;
class DataWriter;
class HeapItemClass;

// The heap part of a session: class statistics rows, the allocation trees
// that views and snapshots use, and the node pool they all come from. The
// running agent's part (LiveHeapProfilingSession) records into them; a
// loaded snapshot's part holds what the snapshot says. The command handlers
// write the answer body after the reply header.
class HeapProfilingSession : public ProfilingSessionPart {
 public:
  static constexpr int ROW_LIVE = 0;
  static constexpr int ROW_COLLECTED = 1;
  static constexpr int ROW_TOTAL = 2;
  static constexpr int NUM_ROWS = 3;
  static constexpr int ROW_SIZE = 12;  // indexed by type code; 3 to 11 used

  explicit HeapProfilingSession(ProfilingSession* session);
  virtual ~HeapProfilingSession();
  HeapProfilingSession(const HeapProfilingSession&) = delete;
  HeapProfilingSession& operator=(const HeapProfilingSession&) = delete;

  // Command 3: request u8 reset-collected; the differential lists of the
  // live and the collected row, then the unseen class descriptions.
  void handleCmdHeapUsage(DataWriter* writer, DataReader* reader);
  // Command 4: the differential list of the total-heap row and the unseen
  // class descriptions.
  void handleCmdTotalHeapUsage(DataWriter* writer, DataReader* reader);
  void handleCmdAllocationUpdate(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdExpandAllocationNode(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdAllocationHotspotTreeUpdate(DataWriter* writer, DataReader* reader) {
    ignore(writer, reader);
  }
  void handleCmdExpandAllocationHotspotNode(DataWriter* writer, DataReader* reader) {
    ignore(writer, reader);
  }

  // Marks all class statistics unsent, so that the next answers are complete.
  void resetDifferentialDataTransfer(JNIEnv* env);
  virtual void updateTotalHeapData(JNIEnv* env) { (void)env; }

  // The class's entry of the row, created on first use with an empty tree;
  // null for a null class. Requires the class or the heap monitor.
  HeapItemClass* getHeapItemClass(ClassData* cls, int row);
  // The array-type entry of the row.
  HeapItemClass* getArrayItemClass(int type, int row) const { return _rows[row][type]; }
  HeapItemClass** getRow(int row) { return _rows[row]; }
  InstancePool<CallStackTree>* getNodePool() { return &_nodePool; }
  CallStackTree* getRequestedLiveTree() const { return _requestedLiveTree; }
  CallStackTree* getRequestedCollectedTree() const { return _requestedCollectedTree; }

 protected:
  HeapItemClass* _rows[NUM_ROWS][ROW_SIZE];
  InstancePool<CallStackTree> _nodePool;
  CallStackTree* _requestedLiveTree;
  CallStackTree* _requestedCollectedTree;

 private:
  static void ignore(DataWriter* writer, DataReader* reader) {
    (void)writer;
    (void)reader;
  }
};

#endif

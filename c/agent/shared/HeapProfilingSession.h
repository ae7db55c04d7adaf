#ifndef KELMORANT_SHARED_HEAPPROFILINGSESSION_H
#define KELMORANT_SHARED_HEAPPROFILINGSESSION_H

#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/CSTHotspotVisitor.h"
#include "shared/CSTMergeVisitor.h"
#include "shared/Hotspot.h"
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
  // Command 24: the allocation tree of live, collected or all objects,
  // optionally filtered by classes, array types or a package, at an
  // aggregation level, as a view update against the front end's tree; then
  // the selected node's path and the unseen descriptions.
  void handleCmdAllocationUpdate(DataWriter* writer, DataReader* reader);
  // Command 25: one node of the tree command 24 sent last; u8 0 without one.
  void handleCmdExpandAllocationNode(DataWriter* writer, DataReader* reader);
  // The request parameters that commands 24 and 51 start with; builds the
  // base, aggregated and source trees and the selected node.
  void readAllocationUpdateParameters(DataReader* reader);
  CallStackTree* getSourceTree() const { return _sourceTree; }
  // Command 51: the allocation hot spots of the tree the parameters select
  // (at most 100, by bytes), then the total of all positive hot spots.
  void handleCmdAllocationHotspotTreeUpdate(DataWriter* writer, DataReader* reader);
  // u8 0 without a source tree; otherwise the hot spots as a view update
  // and jlong the total.
  void writeHotspotTree(DataWriter* writer, bool filter, bool fullBacktraces);
  // Command 52: one node of a hot spot's backtrace; u8 0 when the path
  // leads nowhere, nothing for an empty path.
  void handleCmdExpandAllocationHotspotNode(DataWriter* writer, DataReader* reader);

  // Marks all class statistics unsent, so that the next answers are complete.
  void resetDifferentialDataTransfer(JNIEnv* env);
  virtual void updateTotalHeapData(JNIEnv* env) { (void)env; }

  // The heap section of a snapshot: the live and collected lists with their
  // trees, the total-heap list for producers without the first header flag,
  // the live-object data, the requested collected and live trees.
  void write(DataWriter* writer);
  void read(DataReader* reader, int version);

  // Prepares the requested trees for a view or a snapshot; the base (a
  // loaded snapshot) only drops the combined tree.
  virtual void createRequestedAllocationTrees();
  // Fresh collected trees; nothing in the base.
  virtual void resetAllocationsGC() {}
  // Adds the live objects that pass the filter to the requested live tree:
  // `count` entries of (type, class), or with a count of 0 or below the
  // classes whose name starts with the prefix (count 0, length 0: all).
  // The base reads them from the scratch file of a loaded snapshot.
  virtual void generateLiveOnlyAllocationTree(int count, int* types, ClassData** classes, char* prefix,
                                              int prefixLength);
  // The live-object data of a snapshot; the base writes u8 0.
  virtual void writeATLOData(DataWriter* writer);
  // Reads the live-object data of a snapshot into the scratch file.
  void readATLOData(DataReader* reader, int version);
  int getATLORecordCount() const { return _atloCount; }
  const std::string& getATLOFileName() const { return _atloFileName; }

  // Whether a record of (type, class) passes one filter entry, alike for the
  // live and the loaded build: (3, no class) object arrays, (2 or 3, class)
  // objects of that class, 4 to 11 that array type; nothing else.
  static bool matchesFilterEntry(int entryType, const ClassData* entryClass, int type, const ClassData* cls);
  // Whether the class's name starts with the prefix (never for no class).
  static bool matchesPrefix(const ClassData* cls, const char* prefix, int prefixLength);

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
  // Merges the source tree into the target with the part's merge visitor.
  void mergeInto(CallStackTree* source, CallStackTree* target, int level, bool useViewFilters);
  void recycle(CallStackTree*& tree);
  // Every hot spot back to its pool, its backtrace to the node pool.
  void recycleHotspots();
  // Builds the base tree of a rebuild from the parameters.
  CallStackTree* buildBaseTree(int kind, const std::vector<int>& types, const std::vector<ClassData*>& classes,
                               const std::string& prefix);
  void mergeClassFilterTree(int kind, const std::vector<int>& types, const std::vector<ClassData*>& classes,
                            const std::string& prefix);
  // Drops every view pointer into the trees a recycle is about to free.
  void dropViewState();

  HeapItemClass* _rows[NUM_ROWS][ROW_SIZE];
  InstancePool<CallStackTree> _nodePool;
  CallStackTree* _requestedLiveTree;
  CallStackTree* _requestedCollectedTree;
  CallStackTree* _combinedTree;
  CSTMergeVisitor _mergeVisitor;
  // View state: every pointer below names a node of the requested, combined
  // or class-filter trees or of the copies made from them, so it is dropped
  // whenever one of those is recycled.
  CallStackTree* _classFilterTree;
  CallStackTree* _aggregatedTree;
  CallStackTree* _baseTree;
  CallStackTree* _sourceTree;
  CallStackTree* _filteredTree;
  CallStackTree* _transmittedTree;
  CallStackTree* _frontEndTree;
  CallStackTree* _selectedNode;
  int _aggregationLevel;
  // Allocation hot spots of the source tree, until the next command 51.
  InstancePool<Hotspot> _hotspotPool;
  CSTHotspotVisitor::HotspotMap _hotspots;
  CSTHotspotVisitor _hotspotVisitor;
  // The scratch file of a loaded snapshot's live objects: fixed records.
  FILE* _atloFile;
  std::string _atloFileName;
  int _atloCount;

};

#endif

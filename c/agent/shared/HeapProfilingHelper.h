#ifndef KELMORANT_SHARED_HEAPPROFILINGHELPER_H
#define KELMORANT_SHARED_HEAPPROFILINGHELPER_H

#include <vector>

#include "shared/InstancePool.h"

class CallStackTree;
class ClassData;
class DataReader;
class DataWriter;
class HeapItemClass;

// The statistics lists of one row: the nine array-type entries (row arrays
// indexed by type code) and the entries the classes hold. The caller holds
// the class monitor, which guards the class list.
class HeapProfilingHelper {
 public:
  // Array entries 3 to 11, then the classes in list order, each behind a
  // u8 1; then u8 0. Differential: the modified entries, marked sent;
  // otherwise those with a count above 0.
  static void writeHeapItemClasses(DataWriter* writer, HeapItemClass** arrays, std::vector<ClassData*>& classes,
                                   int row, bool differential, bool withTrees);
  static void resetOldInstances(HeapItemClass** arrays, std::vector<ClassData*>& classes, int row);
  static void resetHeapItemClasses(HeapItemClass** arrays, std::vector<ClassData*>& classes, int row);
  // Reads one list of a snapshot into the row, until u8 0 or a read error.
  // With objectArraysPerClass, object-array entries naming a class belong
  // to that class.
  static void readHeapItemClasses(DataReader* reader, int version, bool objectArraysPerClass, HeapItemClass** arrays,
                                  int row, InstancePool<CallStackTree>* pool);
  // Returns the subtree's nodes to the pool and then the root itself.
  static void recycleTree(CallStackTree* root, InstancePool<CallStackTree>* pool);
  // A cleared root from the pool.
  static CallStackTree* freshRoot(InstancePool<CallStackTree>* pool);
};

#endif

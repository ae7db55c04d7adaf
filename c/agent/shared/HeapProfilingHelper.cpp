/*
 * Sends, resets and loads the statistics of one row, whose entries live in two places: array types
 * in slots 3 to 11 of the row array, classes in their own heapItemClasses[row]. Writing puts a 1
 * before an entry and a 0 after the last, and reading loops on that byte. Entries that are read
 * replace and delete those already in place, so pointers to the old ones must not be kept across a
 * load.
 */
#include "shared/HeapProfilingHelper.h"

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapItemClass.h"

namespace {

bool shouldWrite(const HeapItemClass* entry, bool differential) {
  // A differential list includes an entry that fell to 0, because the receiver has to learn of the
  // zero; a full list leaves it out.
  return differential ? entry->isModified() : entry->getInstanceCount() > 0;
}

}  // namespace

void HeapProfilingHelper::writeHeapItemClasses(DataWriter* writer, HeapItemClass** arrays,
                                               std::vector<ClassData*>& classes, int row, bool differential,
                                               bool withTrees) {
  for (int type = 3; type <= 11; ++type) {
    HeapItemClass* entry = arrays[type];
    if (entry == nullptr || !shouldWrite(entry, differential)) continue;
    writer->writeByte(1);
    entry->write(writer, differential, withTrees);
  }
  for (ClassData* cls : classes) {
    HeapItemClass* entry = cls->heapItemClasses[row];
    if (entry == nullptr || !shouldWrite(entry, differential)) continue;
    writer->writeByte(1);
    entry->write(writer, differential, withTrees);
  }
  writer->writeByte(0);
}

// Entries still holding nonzero values are sent again by the next differential write; those at
// zero stay unmodified and are skipped.
void HeapProfilingHelper::resetOldInstances(HeapItemClass** arrays, std::vector<ClassData*>& classes, int row) {
  for (int type = 3; type <= 11; ++type) {
    if (arrays[type] != nullptr) arrays[type]->resetOldInstances();
  }
  for (ClassData* cls : classes) {
    if (cls->heapItemClasses[row] != nullptr) cls->heapItemClasses[row]->resetOldInstances();
  }
}

void HeapProfilingHelper::resetHeapItemClasses(HeapItemClass** arrays, std::vector<ClassData*>& classes, int row) {
  for (int type = 3; type <= 11; ++type) {
    if (arrays[type] != nullptr) arrays[type]->resetInstances();
  }
  for (ClassData* cls : classes) {
    if (cls->heapItemClasses[row] != nullptr) cls->heapItemClasses[row]->resetInstances();
  }
}

void HeapProfilingHelper::readHeapItemClasses(DataReader* reader, int version, bool objectArraysPerClass,
                                              HeapItemClass** arrays, int row, InstancePool<CallStackTree>* pool) {
  while (reader->readByte(0) != 0) {
    // The type 2 and the null class are placeholders that read overwrites.
    HeapItemClass* entry = new HeapItemClass(2, nullptr);
    entry->read(reader, version, true, pool);
    if (reader->getError()) {
      // A cut entry carries no values worth keeping.
      delete entry;
      return;
    }
    const int type = entry->getIsArray();
    // Type 5 goes to slot 5. Type 3 goes to its class with objectArraysPerClass, otherwise to slot
    // 3. Types up to 2 go to their class.
    if (type > 2 && !(objectArraysPerClass && type == 3)) {
      if (type <= 11) {
        delete arrays[type];
        arrays[type] = entry;
      } else {
        // A type above 11 has no slot; storing it would write past the row array.
        delete entry;
      }
    } else if (ClassData* cls = entry->getClassData()) {
      delete cls->heapItemClasses[row];
      cls->heapItemClasses[row] = entry;
    } else {
      // Without a class nothing would own the entry.
      delete entry;
    }
  }
}

void HeapProfilingHelper::recycleTree(CallStackTree* root, InstancePool<CallStackTree>* pool) {
  if (root == nullptr) return;
  root->freeAll(pool);
}

// The caller owns the root and either deletes it or hands it to recycleTree.
CallStackTree* HeapProfilingHelper::freshRoot(InstancePool<CallStackTree>* pool) {
  CallStackTree* root = pool->getInstance();
  root->initialize(nullptr, nullptr, nullptr, 0);
  return root;
}

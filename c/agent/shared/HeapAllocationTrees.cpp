// The allocation trees of the heap part that views and snapshots use: the
// requested copies, the on-demand build of the live tree from the live
// objects of a loaded snapshot, and the snapshot's live-object data.
#include <cstdint>
#include <cstring>

#include "shared/AllocationSiteTotals.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapProfilingHelper.h"
#include "shared/HeapProfilingSession.h"
#include "shared/LiveHeapProfilingHelper.h"
#include "shared/MessageUtil.h"
#include "shared/TempFile.h"

namespace {

// One live object in the scratch file, 24 bytes in host layout.
struct ATLORecord {
  CallStackTree* node;
  ClassData* cls;
  uint16_t type;
  uint16_t unused;
  uint32_t size;
};
// Two 8-byte pointers, two 16-bit fields and one 32-bit field: 8 + 8 + 2 + 2 + 4 = 24, with no
// padding. A build with 4-byte pointers stops here.
static_assert(sizeof(ATLORecord) == 24, "scratch records are 24 bytes");

constexpr int BATCH = 500;  // records per read and write of the scratch file

const char* const COPY_FAILED = "Could not copy allocation tree data to temp file.";

}  // namespace

// Types 4 to 11 match on the type alone and ignore the class. Type 3 without a class takes every
// record of type 3, while type 2 or 3 with a class compares class identity and ignores the
// record's type. Type 2 without a class matches nothing.
bool HeapProfilingSession::matchesFilterEntry(int entryType, const ClassData* entryClass, int type,
                                              const ClassData* cls) {
  if (entryType >= 4 && entryType <= 11) return type == entryType;
  if (entryType == 3 && entryClass == nullptr) return type == 3;
  if ((entryType == 2 || entryType == 3) && entryClass != nullptr) return cls == entryClass;
  return false;
}

// The comparison is case-sensitive and covers only prefixLength characters, so a length of 0
// accepts every class that has a name.
bool HeapProfilingSession::matchesPrefix(const ClassData* cls, const char* prefix, int prefixLength) {
  if (cls == nullptr || cls->getClassName() == nullptr) return false;
  return std::strncmp(cls->getClassName(), prefix, static_cast<size_t>(prefixLength)) == 0;
}

void HeapProfilingSession::recycle(CallStackTree*& tree) {
  if (tree == nullptr) return;
  // The view pointers may refer to this tree or to nodes in it, so they are dropped before its
  // nodes return to the pool. A null tree leaves the view state as it was.
  dropViewState();
  HeapProfilingHelper::recycleTree(tree, &_nodePool);
  tree = nullptr;
}

// Only the aggregated and filtered trees are recycled here. The base, source and transmitted
// pointers refer to one of those two or to a tree with its own field, so clearing them is enough
// and recycling them would free nodes twice.
void HeapProfilingSession::dropViewState() {
  HeapProfilingHelper::recycleTree(_aggregatedTree, &_nodePool);
  HeapProfilingHelper::recycleTree(_filteredTree, &_nodePool);
  _aggregatedTree = nullptr;
  _filteredTree = nullptr;
  _baseTree = nullptr;
  _sourceTree = nullptr;
  _transmittedTree = nullptr;
  _selectedNode = nullptr;
  recycleHotspots();
}

void HeapProfilingSession::mergeInto(CallStackTree* source, CallStackTree* target, int level, bool useViewFilters) {
  _mergeVisitor.initialize(_session, target, &_nodePool, level, useViewFilters, 1, nullptr, false, nullptr, false);
  _mergeVisitor.mergeTree(source);
}

// Only the combined tree goes; the separate live and collected trees stay, and buildBaseTree
// merges them anew when both kinds are asked for.
void HeapProfilingSession::createRequestedAllocationTrees() { recycle(_combinedTree); }

// This is the leading byte that readATLOData tests, so a reader of this data stops there with a
// count of 0.
void HeapProfilingSession::writeATLOData(DataWriter* writer) { writer->writeByte(0); }

// The data is a leading byte, then records that are each preceded by a nonzero byte, with a zero
// byte as the end. Without a scratch file the records are still read through, so that the reader
// stands at whatever follows them.
void HeapProfilingSession::readATLOData(DataReader* reader, int) {
  _atloCount = 0;
  if (reader->readByte(0) == 0 || reader->getError()) return;
  bool failed = false;
  if (_atloFile == nullptr) {
    _atloFile = TempFile::open("kmr", 0600, "w+b", &_atloFileName);
    if (_atloFile == nullptr) {
      if (TempFile::directory().empty()) {
        MessageUtil::message("Could not get temp file name. Please check your TMP and TMPDIR environment variables.");
      } else {
        MessageUtil::message("Could not create temp file %s.  Please check your TMP and TMPDIR environment variables.",
                             TempFile::pattern("kmr").c_str());
      }
      failed = true;
    }
  }
  ATLORecord batch[BATCH];
  int buffered = 0;
  int count = 0;
  auto flush = [&]() {
    if (_atloFile != nullptr && buffered > 0 &&
        fwrite(batch, sizeof(ATLORecord), static_cast<size_t>(buffered), _atloFile) != static_cast<size_t>(buffered)) {
      failed = true;
    }
    buffered = 0;
  };
  while (reader->readByte(0) != 0 && !reader->getError()) {
    ATLORecord& record = batch[buffered];
    // Clears the unused field too, so that no leftover stack bytes reach the file.
    std::memset(&record, 0, sizeof(record));
    record.node = static_cast<CallStackTree*>(reader->readAndUpdateID());
    record.cls = static_cast<ClassData*>(reader->readAndUpdateID());
    record.type = static_cast<uint16_t>(reader->readU2(0));
    record.size = static_cast<uint32_t>(reader->readU4(0));
    // A record cut short by a read error is neither counted nor buffered; those before it are
    // kept.
    if (reader->getError()) break;
    ++count;
    // Flushing at 500 resets buffered even when the write failed or no file is open, which keeps
    // batch[buffered] within the array.
    if (++buffered == BATCH) flush();
  }
  flush();
  if (failed || _atloFile == nullptr) {
    // A file that could not be opened has been reported above, so only write failures are reported
    // here.
    if (_atloFile != nullptr) MessageUtil::message(COPY_FAILED);
    _atloCount = 0;
    return;
  }
  fflush(_atloFile);
  _atloCount = count;
}

void HeapProfilingSession::generateLiveOnlyAllocationTree(int count, int* types, ClassData** classes, char* prefix,
                                                          int prefixLength) {
  if (_atloCount <= 0 || _atloFile == nullptr) return;
  if (fseek(_atloFile, 0, SEEK_SET) != 0) {
    MessageUtil::message("Could not seek tmp file");
    return;
  }
  // Filter entries take precedence: the prefix is consulted only when count is 0. With neither,
  // every record is taken.
  const bool filtering = count != 0 || prefixLength != 0;
  AllocationSiteTotals sites;
  ATLORecord batch[BATCH];
  size_t read;
  do {
    read = fread(batch, sizeof(ATLORecord), BATCH, _atloFile);
    for (size_t i = 0; i < read; ++i) {
      const ATLORecord& record = batch[i];
      // Null and the marker value 1 are not nodes and have no site to add to.
      if (reinterpret_cast<uintptr_t>(record.node) <= 1) continue;
      if (filtering) {
        bool accepted = false;
        if (count > 0) {
          for (int e = 0; e < count && !accepted; ++e) {
            accepted = matchesFilterEntry(types[e], classes[e], record.type, record.cls);
          }
        } else {
          accepted = matchesPrefix(record.cls, prefix, prefixLength);
        }
        if (!accepted) continue;
      }
      sites.add(record.node, record.size);
    }
  } while (read == BATCH);
  // A short batch ends the loop: 1200 records are read as 500, 500 and 200, and exactly 1000 need
  // a third read that returns 0. The tree is changed only after the whole file has been read.
  sites.addTo(_requestedLiveTree, &_nodePool);
}

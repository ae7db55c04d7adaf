/*
 * Loads a snapshot file and serves it to a front end. loadSnapshot reads the file, keeps the
 * result and then runs the communicator, whose load-data command comes back to writeLoadData. The
 * reader must live from the one to the other, because both the identity map and the unread
 * remainder of the file come from it. writeLoadData deletes it at the end, so a second request for
 * the same load is answered as failed.
 */
#include "shared/SnapshotProfilingSession.h"

#include <stdio.h>

#include <string>

#include "shared/ClassData.h"
#include "shared/ClassProfilingSession.h"
#include "shared/Counter.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataWriter.h"
#include "shared/CSTAddIdsVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/HeapProfilingSession.h"
#include "shared/Heapdump.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/MessageUtil.h"
#include "shared/MethodDesc.h"
#include "shared/PointerHashSet.h"
#include "shared/SamplerSession.h"
#include "shared/SnapshotCommunicator.h"
#include "shared/TempFile.h"
#include "shared/ThreadManager.h"

namespace {

const int MAX_PORT = 65535;

// One translation list: every old identity of the reader's map whose new
// object is in the set, ended by u1 0.
void writeTranslations(DataWriter* writer, DataReader* reader, PointerHashSet<void>& objects,
                       int width, bool addressAsJLong) {
  PointerHashMap<void, void*>* map = reader->getOldToNewPointer();
  if (map != nullptr) {
    PHMIterator<void, void*>* it = map->getPHMIterator();
    while (it->hasNext()) {
      PHMEntry<void, void*>* entry = it->nextPHMEntry();
      void* object = entry->getValue();
      if (object == nullptr || !objects.contains(object)) continue;
      writer->writeByte(1);
      writer->writeID(entry->getKey(), width);
      if (addressAsJLong) {
        // Going through uintptr_t keeps a 32-bit address positive: 0xF0000000 goes out as
        // 0x00000000F0000000, not sign-extended.
        writer->writeJLong(static_cast<long long>(reinterpret_cast<uintptr_t>(object)));
      } else {
        writer->writeID(object);
      }
    }
    delete it;
  }
  // Written even without a map, so an empty list is this single 0; two matches give 1, pair, 1,
  // pair, 0.
  writer->writeByte(0);
}

}  // namespace

SnapshotProfilingSession::SnapshotProfilingSession() : _snapshotReader(nullptr), _loadResult(0) {
  _heapProfilingSession = new HeapProfilingSession(this);
  _samplerSession = new SamplerSession(this);
  _cpuProfilingSession = new CpuProfilingSession(this);
  _classProfilingSession = new ClassProfilingSession(this);
  _heapdump = new Heapdump(this);
}

SnapshotProfilingSession::~SnapshotProfilingSession() { delete _snapshotReader; }

bool SnapshotProfilingSession::loadSnapshot(const char* fileName, int port, int mask, JNIEnv* env,
                                            jobject javaObject, const char* heapDumpFile) {
  // Checked before anything is replaced, so a rejected port such as 0 or 65536 leaves the earlier
  // communicator in place.
  if (port < 1 || port > MAX_PORT) {
    // Port 0 would mean the Java half's buffers, which a loader has not.
    MessageUtil::message("ERROR: Invalid port %d for the snapshot.", port);
    return false;
  }
  SnapshotCommunicator* communicator = new SnapshotCommunicator(this, port, env, javaObject);
  delete _communicator;
  _communicator = communicator;
  _snapshotReader = new InflatedFileDataReader(fileName);
  if (!_snapshotReader->isOpen()) {
    MessageUtil::message("Error opening snapshot.");
  }
  // Stored before run(), since the load-data command is answered from it. The communicator runs
  // after a failed load too, which lets the front end receive the failure.
  _loadResult = read(_snapshotReader, mask, heapDumpFile);
  communicator->run();
  // Tells only whether listening worked; a snapshot that failed to load can still return true.
  return !communicator->isListenFailed();
}

// Moves what read() left in the snapshot reader to a temporary file and sends its path. The reader
// must not be null. Nothing goes to the writer before the file is complete, so on false the caller
// can still write its own status byte.
bool SnapshotProfilingSession::copyRest(DataWriter* writer) {
  if (TempFile::directory().empty()) {
    MessageUtil::message(
        "ERROR: Could not get temp file name. Please check your TMP and TMPDIR environment "
        "variables.");
    return false;
  }
  std::string path;
  FILE* file = TempFile::open("kmv", 0600, "wb", &path);
  if (file == nullptr) {
    MessageUtil::message("ERROR: Could not open frontend data temp file.");
    return false;
  }
  char* chunk = new char[LOAD_DATA_CHUNK];
  bool whole = true;
  while (whole && !_snapshotReader->getError()) {
    const int got = _snapshotReader->read(chunk, LOAD_DATA_CHUNK);
    if (got <= 0) break;
    // A short write clears the flag and ends the loop, which otherwise stops when the reader has
    // no more bytes or reports an error.
    whole = fwrite(chunk, 1, static_cast<size_t>(got), file) == static_cast<size_t>(got);
  }
  delete[] chunk;
  // fclose flushes the buffered bytes, so a full disk may show up only here.
  if (fclose(file) != 0) whole = false;
  if (!whole) {
    MessageUtil::message("ERROR: could not write frontend data temp file");
    remove(path.c_str());
    return false;
  }
  // The finished file stays on disk, as the front end is given only its path.
  writer->writeByte(0);
  writer->writeString(path.c_str());
  return true;
}

void SnapshotProfilingSession::writeLoadData(DataWriter* writer) {
  writer->writeU4(_loadResult);
  // A result of 0 or less counts as failure: with 0 the front end gets u4 0 and u1 1, then the
  // descriptions directly, without id size, translations or file path.
  const bool failed = _snapshotReader == nullptr || _snapshotReader->getError() || _loadResult <= 0;
  writer->writeByte(failed ? 1 : 0);
  if (!failed) {
    PointerHashSet<void> records(11, 0.75f);
    // Both identities of a thread record (its recorder's and its
    // description's) map to it. The heap dump's allocation-tree nodes join
    // these sets once their part reads them.
    PointerHashSet<void> threads(11, 0.75f);
    // Threads have a set of their own because their list writes the new identity as a 64-bit
    // number.
    for (ThreadManager* thread : _cpuProfilingSession->getThreadManagers()) threads.add(thread);
    for (ClassData* classData : _classProfilingSession->getClassDataList()) {
      records.add(classData);
    }
    for (MethodDesc* methodDesc : _classProfilingSession->getMethodDescList()) {
      records.add(methodDesc);
    }
    // Allocation sites are named by the nodes of the merged allocation tree.
    if (_heapdump != nullptr) {
      CSTAddIdsVisitor addIds(&records);
      _heapdump->getMergedTreeRoot()->depthFirstTraversal(&addIds);
    }
    // The width goes out ahead of the lists, whose old identities are written with it.
    writer->writeU4(_idSize);
    writeTranslations(writer, _snapshotReader, records, _idSize, false);
    writeTranslations(writer, _snapshotReader, threads, _idSize, true);
    // Stands in the place of the 0 and path that copyRest writes on success.
    if (!copyRest(writer)) writer->writeByte(1);
  }
  _classProfilingSession->writeMethodDescriptions(writer, true, false);
  _classProfilingSession->writeClassDescriptions(writer, true);
  writer->writeJLong(Counter::getUsec());
  writer->writeU4(0);
  _cpuProfilingSession->handleCmdThreadDescriptions(writer);
  writer->flush();
  delete _snapshotReader;
  // Cleared so that the next request sees no reader and the destructor does not delete it twice.
  _snapshotReader = nullptr;
}

// A thread record as it travels in a snapshot's CPU section, and the moves
// of its trees into the CPU part's swap file and back.
#include <cstdio>

#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/FileDataReader.h"
#include "shared/FileDataWriter.h"
#include "shared/MessageUtil.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"

namespace {

// These limits decide which parts read expects: a version 25 stream has merged call trees and
// stack traces, but no byte for an annotation tree.
const int FIRST_MERGED_VERSION = 19;     // call trees without legacy fields
const int FIRST_ANNOTATION_VERSION = 29;
const int FIRST_STACK_TRACE_VERSION = 22;
const int SWAP_VERSION = 37;  // the swap file holds this agent's own records

// The optional annotation tree: its record, or u1 0.
void writeOptionalTree(DataWriter* out, const CallStackTree* tree, int flags) {
  // The reading side tests one byte to see whether a tree follows, so a missing tree must still
  // write its 0.
  if (tree == nullptr) {
    out->writeByte(0);
  } else {
    tree->write(out, flags);
  }
}

// A fresh root from the pool.
CallStackTree* newRoot(InstancePool<CallStackTree>* pool) {
  CallStackTree* root = pool->getInstance();
  root->initialize(nullptr, nullptr, nullptr, 0);
  return root;
}

}  // namespace

// The call tree comes as a parameter, so it need not be the member, which is null once store has
// dropped it. The annotation tree is taken from the member.
void ThreadManager::writeRecord(DataWriter* out, const void* identity, const CallStackTree* callTree) {
  out->writeID(const_cast<void*>(identity));
  // Passing false keeps the status changes in the description, so writing a record takes nothing
  // from later readers.
  threadDesc->write(out, false);
  if (callTree != nullptr) {
    callTree->write(out, CallStackTree::FLAGS_SWAP_CALL_TREE);
  } else {
    // Trees gone without a copy in the swap file: an empty tree.
    s_emptyCallStackTree->write(out, CallStackTree::FLAGS_SWAP_CALL_TREE);
  }
  writeOptionalTree(out, annotationCallStackTree, CallStackTree::FLAGS_SWAP_ANNOTATION_TREE);
  out->writeByte(cleared ? 1 : 0);
  out->writeByte(ignored ? 1 : 0);
  out->writeJLong(lastCpuTime);
  monitorTimeValues.write(out);
  writeStackTraces(out, false);
}

// Rebuilds the record in the field order of writeRecord, with older versions skipping the parts
// they lack.
void ThreadManager::read(DataReader* in, int version) {
  in->readOldID(this);
  setThreadDesc(new ThreadDesc(this, nullptr, nullptr, nullptr, 0));
  threadDesc->read(in, version);

  // The constructor's empty roots are replaced by what the stream holds.
  delete callStackTree;
  delete annotationCallStackTree;
  // Stays null unless the stream holds such a tree, whereas the call tree below gets a root in
  // either case.
  annotationCallStackTree = nullptr;
  callStackTree = newRoot(&nodePool);
  if (in->readByte(0) != 0) {
    const int flags = version < FIRST_MERGED_VERSION ? CallStackTree::FLAGS_OLD_SNAPSHOT_CALL_TREE
                                                     : CallStackTree::FLAGS_SNAPSHOT_CALL_TREE;
    callStackTree->read(in, flags, &nodePool, version);
  }
  if (version >= FIRST_ANNOTATION_VERSION && in->readByte(0) != 0) {
    annotationCallStackTree = newRoot(&nodePool);
    annotationCallStackTree->read(in, CallStackTree::FLAGS_SNAPSHOT_ANNOTATION_TREE, &nodePool, version);
  }
  cleared = in->readByte(0) != 0;
  ignored = in->readByte(0) != 0;
  lastCpuTime = in->readJLong(0);
  monitorTimeValues.read(in, version);
  if (version < FIRST_STACK_TRACE_VERSION) return;
  while (in->readByte(0) != 0 && !in->getError()) {
    StackTrace* trace = new StackTrace();
    trace->time = in->readJLong(0);
    while (in->readByte(0) != 0 && !in->getError()) {
      void* method = in->readAndUpdateID();
      const unsigned short line = static_cast<unsigned short>(in->readU2(0));
      if (in->getError()) break;
      // The line number is already consumed, so dropping a frame with an unresolved method leaves
      // the stream in step and the trace intact.
      if (method != nullptr) trace->frames.push_back(StackFrame{method, line});
    }
    // A trace cut off by a failed stream is freed here, as it has not reached the owning list yet.
    if (in->getError()) {
      delete trace;
      break;
    }
    stackTraces.push_back(trace);
  }
}

// The trees are written only the first time. If that put them at offset 4096, a store after a
// later retrieve finds the offset set and just frees them again.
void ThreadManager::store(FileDataWriter* writer) {
  if (deadThreadsOffset < 0) {
    // With nowhere to write, the trees stay in memory and the offset stays negative.
    if (writer == nullptr) return;
    // Bytes still buffered in the writer are not counted by ftell, so they must go out before the
    // position is taken.
    writer->flush();
    const long position = ftell(writer->getFile());
    if (position < 0) return;
    deadThreadsOffset = position;
    if (callStackTree != nullptr) {
      callStackTree->write(writer, CallStackTree::FLAGS_SWAP_CALL_TREE);
    } else {
      writer->writeByte(0);
    }
    writeOptionalTree(writer, annotationCallStackTree, CallStackTree::FLAGS_SWAP_ANNOTATION_TREE);
  }
  // Reached only with a valid offset, so retrieve can find the trees again. The null roots tell it
  // that they are out of memory.
  delete annotationCallStackTree;
  delete callStackTree;
  annotationCallStackTree = nullptr;
  callStackTree = nullptr;
}

void ThreadManager::retrieve(FileDataReader* reader) {
  // A call tree in memory means there is nothing to load, so repeated calls are harmless to the
  // current trees.
  if (callStackTree != nullptr) return;
  if (reader->seek(static_cast<long>(deadThreadsOffset)) != 0) {
    MessageUtil::message("ERROR: could not seek dead threads temp file");
    // An empty root stands in after a failed seek, so callers still get a call tree.
    callStackTree = newRoot(&nodePool);
    return;
  }
  callStackTree = newRoot(&nodePool);
  if (reader->readByte(0) != 0) {
    callStackTree->read(reader, CallStackTree::FLAGS_SWAP_CALL_TREE, &nodePool, SWAP_VERSION);
  }
  // Read straight after the call tree, since only the start of the pair has a stored offset.
  if (reader->readByte(0) != 0) {
    annotationCallStackTree = newRoot(&nodePool);
    annotationCallStackTree->read(reader, CallStackTree::FLAGS_SWAP_ANNOTATION_TREE, &nodePool, SWAP_VERSION);
  }
}

/*
 * Guards heap dumps with a slot, so that a dump is captured after entering it and the slot is left
 * whatever the capture returns. It also manages the dump's file and moves the merged allocation
 * tree to and from snapshots.
 */
#include "shared/Heapdump.h"

#include <cstdio>

#include "shared/CallStackTree.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapProfilingHelper.h"
#include "shared/ProfilingSessionHelper.h"

Heapdump::Heapdump(ProfilingSession* session)
    : ProfilingSessionPart(session), _mergedRoot(HeapProfilingHelper::freshRoot(&_nodePool)) {}

Heapdump::~Heapdump() {
  deleteTempFile();
  delete _mergedRoot;
}

bool Heapdump::doDump(bool optionA, bool optionC, bool primitiveData, bool optionB, JNIEnv* env) {
  // True means failure, so a dump refused the slot is reported as failed without capturing
  // anything.
  if (!enterDumpSlot()) return true;
  const bool failed = capture(optionA, optionC, primitiveData, optionB, env);
  leaveDumpSlot();
  return failed;
}

void Heapdump::forgetDumpFile() {
  if (_dumpPath.empty()) return;
  if (!ProfilingSessionHelper::isKeepTempSnapshots()) std::remove(_dumpPath.c_str());
  // The path is forgotten even if the file itself is kept, so a second call does nothing.
  _dumpPath.clear();
  _hprof = false;
}

void Heapdump::writeAllocationTree(DataWriter* out) {
  out->writeByte(1);
  out->writeID(reinterpret_cast<void*>(1));
  _mergedRoot->write(out, CallStackTree::FLAGS_HEAPDUMP_TREE);
}

void Heapdump::readAllocationTree(DataReader* in, int version) {
  if (in->readByte(0) == 0 || in->getError()) return;
  // Matches the constant ID 1 written above. Up to version 23 there is none, and reading it would
  // shift everything after it.
  if (version > 23) in->readOldID(reinterpret_cast<void*>(1));
  if (in->readByte(0) == 0) return;
  _mergedRoot->read(in, CallStackTree::FLAGS_SNAPSHOT_HEAPDUMP_TREE, &_nodePool, version);
}

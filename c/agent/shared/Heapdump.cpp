#include "shared/Heapdump.h"

#include "shared/CallStackTree.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapProfilingHelper.h"

Heapdump::Heapdump(ProfilingSession* session)
    : ProfilingSessionPart(session), _mergedRoot(HeapProfilingHelper::freshRoot(&_nodePool)) {}

Heapdump::~Heapdump() { delete _mergedRoot; }

void Heapdump::writeAllocationTree(DataWriter* out) {
  out->writeByte(1);
  out->writeID(reinterpret_cast<void*>(1));
  _mergedRoot->write(out, CallStackTree::FLAGS_HEAPDUMP_TREE);
}

void Heapdump::readAllocationTree(DataReader* in, int version) {
  if (in->readByte(0) == 0 || in->getError()) return;
  if (version > 23) in->readOldID(reinterpret_cast<void*>(1));
  if (in->readByte(0) == 0) return;
  _mergedRoot->read(in, CallStackTree::FLAGS_SNAPSHOT_HEAPDUMP_TREE, &_nodePool, version);
}

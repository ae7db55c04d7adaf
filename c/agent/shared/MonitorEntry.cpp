/*
 * Holds and serializes one blocking or waiting period of a thread. Both constructors go through
 * the same setter, after which the duration can be brought up to date against a clock value and
 * compared with the thresholds. Writing has two forms that differ only in how they end, with node
 * IDs or with method chains; reading understands the ID form alone.
 */
#include "shared/MonitorEntry.h"

#include <climits>
#include <cstdio>

#include "shared/CallStackTree.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"

namespace {

// Any missing link gives "-", so printf is never handed a null string.
const char* threadNameOf(const ThreadManager* thread) {
  const ThreadDesc* desc = thread != nullptr ? thread->getThreadDesc() : nullptr;
  const char* name = desc != nullptr ? desc->getThreadName() : nullptr;
  return name != nullptr ? name : "-";
}

}  // namespace

MonitorEntry::MonitorEntry() { update(TYPE_WAITING, 0, true, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }

MonitorEntry::MonitorEntry(signed char entryType, long long start, bool isRaw, int display, ClassData* cls,
                           ThreadManager* thread, CallStackTree* node, ThreadManager* owner,
                           CallStackTree* ownerNode, int length) {
  update(entryType, start, isRaw, display, cls, thread, node, owner, ownerNode, length);
}

// Overwrites the whole record, so an entry used again keeps no owner or node from its earlier
// period.
void MonitorEntry::update(signed char entryType, long long start, bool isRaw, int display, ClassData* cls,
                          ThreadManager* thread, CallStackTree* node, ThreadManager* owner,
                          CallStackTree* ownerNode, int length) {
  startTime = start;
  duration = length;
  raw = isRaw;
  displayId = display;
  classData = cls;
  threadManager = thread;
  callStackTree = node;
  ownerThreadManager = owner;
  ownerCallStackTree = ownerNode;
  type = entryType;
}

// For example, 3000000000 microseconds (50 minutes) is stored as 2147483647, nearly 36 minutes.
int MonitorEntry::saturatedDuration(long long length) {
  if (length < 0) return 0;
  return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// The start stays as it is, so this can be repeated while the period is open. The result is not
// clamped and may be negative.
long long MonitorEntry::updateCurrentTime(long long now) {
  const long long length = now - startTime;
  duration = saturatedDuration(length);
  return length;
}

// Compares the stored duration, which must be current before the call. A length equal to the
// threshold passes.
bool MonitorEntry::isAboveThreshold(int blockThreshold, int waitThreshold) const {
  if (threadManager == nullptr || threadManager->getThreadDesc() == nullptr) return false;
  return duration >= (type == TYPE_WAITING ? waitThreshold : blockThreshold);
}

// Each 1 announces another ID and the 0 ends the chain: a node C below B below the root writes 1
// C, 1 B, 1 and the root's ID, 0.
void MonitorEntry::writeMethodIds(DataWriter* out, CallStackTree* node) {
  for (; node != nullptr; node = node->getParent()) {
    out->writeByte(1);
    out->writeID(node->getMethodDesc());
  }
  out->writeByte(0);
}

// The order of the fields must match read().
void MonitorEntry::write(DataWriter* out, bool chains) const {
  out->writeByte(static_cast<unsigned char>(type));
  out->writeJLong(startTime);
  out->writeByte(raw ? 1 : 0);
  out->writeU4(displayId);
  out->writeID(classData);
  out->writeU4(duration);
  out->writeID(threadManager);
  out->writeID(ownerThreadManager);
  if (chains) {
    writeMethodIds(out, callStackTree);
    writeMethodIds(out, ownerCallStackTree);
  } else {
    out->writeID(callStackTree);
    out->writeID(ownerCallStackTree);
  }
}

// The layout is the same for every version, so the version argument is ignored.
void MonitorEntry::read(DataReader* in, int) {
  type = static_cast<signed char>(in->readByte(0));
  startTime = in->readJLong(0);
  raw = in->readByte(0) != 0;
  displayId = in->readU4(0);
  in->readUpdatableID(reinterpret_cast<void**>(&classData));
  duration = in->readU4(0);
  in->readUpdatableID(reinterpret_cast<void**>(&threadManager));
  in->readUpdatableID(reinterpret_cast<void**>(&ownerThreadManager));
  in->readUpdatableID(reinterpret_cast<void**>(&callStackTree));
  in->readUpdatableID(reinterpret_cast<void**>(&ownerCallStackTree));
}

void MonitorEntry::debugOut() const {
  printf("type: %d, tm: %s, owner: %s, start: %lld, duration: %d, end: %lld\n", type, threadNameOf(threadManager),
         threadNameOf(ownerThreadManager), startTime, duration, startTime + duration);
  fflush(stdout);
}

// A running thread's record in a snapshot: its call tree completed with the
// time of the frames still open, on a temporary copy.
#include "shared/AgentSwitches.h"
#include "shared/CopyVisitor.h"
#include "shared/DataWriter.h"
#include "shared/LiveThreadManager.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadStateMode.h"

void LiveThreadManager::write(DataWriter* out, InstancePool<CallStackTree>* pool) {
  const bool complete =
      pool != nullptr && !getIsDead() && !ignored && (g_vedraskRecording || instrumentationRecord);
  if (!complete) {
    writeRecord(out, this);
    return;
  }
  RecordingTimes times;
  initRecordingTimes(times);
  CopyVisitor copier(pool, times.currentNode);
  callStackTree->depthFirstTraversal(&copier);
  CallStackTree* copy = copier.getRoot();
  addCurrentTime(times, copier.getMarkedCopy(), true, ThreadStateMode::ALL_STATES);
  writeRecord(out, this, copy);
  copy->freeAll(pool);
}

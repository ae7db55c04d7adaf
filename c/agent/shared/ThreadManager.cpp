/*
 * Holds a thread's trees, description, monitor totals and stack traces in memory, and writes the
 * totals and traces out. The constructor gives each record two empty roots from its own pool, and
 * getCallStackTree chooses between them or the shared empty node.
 */
#include "shared/ThreadManager.h"

#include <string>

#include "shared/DataWriter.h"
#include "shared/ThreadDesc.h"

CallStackTree* ThreadManager::s_emptyCallStackTree = new CallStackTree();
char ThreadManager::s_monitorUsageStatsNameBuffer[1024];

ThreadManager::ThreadManager()
    : threadDesc(nullptr),
      callStackTree(nullptr),
      annotationCallStackTree(nullptr),
      cleared(false),
      ignored(false),
      lastCpuTime(-1),
      deadThreadsOffset(-1) {
  callStackTree = nodePool.getInstance();
  callStackTree->initialize(nullptr, nullptr, nullptr, 0);
  annotationCallStackTree = nodePool.getInstance();
  annotationCallStackTree->initialize(nullptr, nullptr, nullptr, 0);
}

ThreadManager::~ThreadManager() {
  // The members are destroyed after this body, so nodePool still exists here. Roots that store has
  // already dropped are null, which delete accepts.
  delete callStackTree;
  delete threadDesc;
  delete annotationCallStackTree;
  for (StackTrace* trace : stackTraces) delete trace;
}

CallStackTree* ThreadManager::getCallStackTree(bool honourCleared, bool annotation) const {
  if (cleared && honourCleared) return s_emptyCallStackTree;
  return annotation ? annotationCallStackTree : callStackTree;
}

void ThreadManager::setThreadDesc(ThreadDesc* desc) {
  // Without this test, setting the same description again would delete it and keep a dangling
  // pointer.
  if (desc == threadDesc) return;
  delete threadDesc;
  threadDesc = desc;
}

MonitorTimeValues* ThreadManager::clearMonitorUsageStats() {
  monitorTimeValues.clear(false);
  return &monitorTimeValues;
}

void ThreadManager::writeStackTraces(DataWriter* out, bool discard) {
  for (StackTrace* trace : stackTraces) {
    out->writeByte(1);
    out->writeJLong(trace->time);
    for (const StackFrame& frame : trace->frames) {
      out->writeByte(1);
      out->writeID(frame.methodId);
      out->writeU2(static_cast<short>(frame.line));
    }
    out->writeByte(0);
    // The pointers stay in the list until the clear after the loop, so the destructor cannot free
    // them twice.
    if (discard) delete trace;
  }
  out->writeByte(0);
  if (discard) stackTraces.clear();
}

void ThreadManager::writeMonitorUsageStats(DataWriter* out) {
  std::string name = "main [main]";
  if (threadDesc != nullptr) {
    const char* thread = threadDesc->getThreadName();
    const char* group = threadDesc->getGroupName();
    // A null name counts as empty: thread "worker" without a group gives "worker []".
    name = std::string(thread != nullptr ? thread : "") + " [" + (group != nullptr ? group : "") + "]";
  }
  out->writeByte(1);
  out->writeString(name.data(), static_cast<int>(name.size()));
  monitorTimeValues.write(out);
}

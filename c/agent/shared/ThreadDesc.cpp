#include "shared/ThreadDesc.h"

#include <cstring>

#include "shared/CallStackTree.h"
#include "shared/DataWriter.h"
#include "shared/LiveProfiling.h"
#include "shared/ThreadManager.h"

namespace {

char* copyOf(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Status times are kept in units of 10 ms.
const long long STATUS_TIME_UNIT = 10000;  // microseconds

long long notBefore(long long time, long long reference) { return time < reference ? reference : time; }

}  // namespace

ThreadDesc::ThreadDesc(ThreadManager* owner, const char* name, const char* group,
                       const char* parent, long long startTime)
    : threadManager(owner),
      threadName(copyOf(name)),
      groupName(copyOf(group)),
      parentName(copyOf(parent)),
      javaThreadId(0),
      threadStartTime(startTime),
      threadEndTime(-1),
      creationThreadManager(nullptr) {}

ThreadDesc::~ThreadDesc() {
  delete[] threadName;
  delete[] groupName;
  delete[] parentName;
}

void ThreadDesc::setThreadName(const char* name) {
  char* copy = copyOf(name);
  delete[] threadName;
  threadName = copy;
}

void ThreadDesc::setCreationInfo(ThreadManager* creator, const CallStackTree* node) {
  creationThreadManager = creator;
  for (; node != nullptr; node = node->getParent()) {
    creationStack.emplace_back(node->getMethodDesc(), node->getLineNumber());
  }
}

void ThreadDesc::write(DataWriter* out, bool takeStatus) { write(out, takeStatus, LiveProfiling::getVmStartTime()); }

void ThreadDesc::write(DataWriter* out, bool takeStatus, long long referenceTime) {
  out->writeID(threadManager);
  out->writeString(threadName);
  out->writeString(groupName);
  out->writeString(parentName);
  out->writeJLong(javaThreadId);
  out->writeJLong(notBefore(threadStartTime, referenceTime));
  out->writeJLong(threadEndTime == -1 ? -1 : notBefore(threadEndTime, referenceTime));
  out->writeJLong(threadManager != nullptr ? threadManager->getLastCpuTime() : -1);
  // The two lists grow together; a list that fell behind sends only full pairs.
  const size_t changes = threadStatusList.size() < threadStatusTimeList.size() ? threadStatusList.size()
                                                                               : threadStatusTimeList.size();
  out->writeU4(static_cast<int>(changes));
  for (size_t i = 0; i < changes; ++i) {
    out->writeByte(threadStatusList[i]);
    out->writeJLong(static_cast<long long>(threadStatusTimeList[i]) * STATUS_TIME_UNIT);
  }
  if (takeStatus) {
    threadStatusList.clear();
    threadStatusTimeList.clear();
  }
  out->writeID(creationThreadManager);
  out->writeU4(static_cast<int>(creationStack.size()));
  for (const CreationFrame& frame : creationStack) {
    out->writeID(frame.first);
    out->writeU2(static_cast<short>(frame.second));
  }
}

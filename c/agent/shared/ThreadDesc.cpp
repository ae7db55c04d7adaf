#include "shared/ThreadDesc.h"

#include <cstring>

#include "shared/CallStackTree.h"

namespace {

char* copyOf(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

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

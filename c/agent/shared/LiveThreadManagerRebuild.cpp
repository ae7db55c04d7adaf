// What an instrumented entry does to a thread whose frame stack was just
// rebuilt from the VM's stack and already ends with the entered method.
#include "shared/CallStackTree.h"
#include "shared/LiveThreadManager.h"
#include "shared/LiveThreadManagerHelper.h"
#include "shared/RecordingClock.h"

bool LiveThreadManager::rewindBelowFrame(MethodDesc* method) {
  if (frameStack == nullptr || currentNode == nullptr || depth <= 0 || overflow.depth > 0) return false;
  int found = method == nullptr ? depth : -1;
  for (int i = depth; i >= 1 && found < 0; --i) {
    if (frameStack[i] == method) found = i;
  }
  if (found <= 0) return false;
  depth = found - 1;
  if (frameStack[found] != currentNode->getMethodDesc() || currentNode->getParent() == nullptr) return false;
  LiveThreadManagerHelper::exitMethod(&currentNode);
  exceptionalPending = true;
  return true;
}

void LiveThreadManager::countInvocation() {
  if (currentNode != nullptr) currentNode->addSecondValue(1, false);
  lastEventTime = RecordingClock::now();
}

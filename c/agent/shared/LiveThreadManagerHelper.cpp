/*
 * Keeps a thread's frame array, its depth and its count of calls past the cap in step as methods
 * are entered, left or unwound, and decides which entries get a call-tree node. An entry pushes
 * its frame before the filter rules run, so a refused method still occupies a slot. An exit first
 * draws down the count past the cap, then pops and compares the popped method with the current
 * node. The current node is not moved here: callers do that, guided by the boolean results.
 */
#include "shared/LiveThreadManagerHelper.h"

#include <cstring>

#include "shared/AgentSwitches.h"
#include "shared/ClassData.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

namespace {

const int DYNAMIC_INSTRUMENTATION = 1;

bool isAgentSleepHook(const MethodDesc* method) {
  const char* name = method != nullptr ? method->getMethodName() : nullptr;
  // Asked on every entry: the first byte settles nearly all without a call.
  return name != nullptr && name[0] == '_' && std::strcmp(name, "__kelmorant_sleep") == 0;
}

int lengthOf(const char* text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

bool lookUpIgnored(SessionConfig::MethodSet& ignored, const char* className, const char* name,
                   const char* signature) {
  SessionConfig::MethodKey key;
  key.setNames(className, lengthOf(className), name, lengthOf(name), signature, lengthOf(signature));
  return ignored.get(&key) != nullptr;
}

}  // namespace

bool LiveThreadManagerHelper::pushFrame(MethodDesc** frames, int* depth, int capacity, FrameStackOverflow* overflow,
                                        MethodDesc* method) {
  if (*depth < capacity) {
    // The depth rises before the store, so from depth 0 the first frame lands at index 1 and the
    // array needs capacity + 1 elements.
    ++*depth;
    frames[*depth] = method;
    return true;
  }
  // With capacity 3 and depth 3, two more calls leave depth at 3 and raise the count to 2; two
  // exits must bring it back to 0 before frame 3 can pop.
  ++overflow->depth;
  if (!overflow->reported) {
    overflow->reported = true;
    MessageUtil::message("Stack overflow: calls deeper than %d frames are not recorded.", capacity);
    MessageUtil::message("Increase the stack size by adding ,stack=value to the -agentpath parameter");
  }
  return false;
}

bool LiveThreadManagerHelper::exitPastCapacity(FrameStackOverflow* overflow) {
  if (overflow->depth <= 0) return false;
  --overflow->depth;
  return true;
}

bool LiveThreadManagerHelper::catchPastCapacity(MethodDesc* const* frames, int depth, FrameStackOverflow* overflow,
                                                MethodDesc* catcher) {
  if (overflow->depth <= 0) return true;
  for (int i = depth; i >= 1; --i) {
    if (frames[i] == catcher) {
      overflow->depth = 0;
      return true;
    }
  }
  return false;
}

bool LiveThreadManagerHelper::checkMethodEntry(CallStackTree* current, MethodDesc** frames, int* depth,
                                               int capacity, FrameStackOverflow* overflow,
                                               LiveProfilingSession* session, MethodDesc* method,
                                               bool instrumentedAsFiltered) {
  if (!pushFrame(frames, depth, capacity, overflow, method)) return false;

  const bool dynamic = session->getCallTreeCollectionMethod() == DYNAMIC_INSTRUMENTATION;
  const bool ownFiltered = method->getIsFiltered(true, false);
  if (dynamic && ownFiltered != instrumentedAsFiltered && !current->isRoot()) return false;

  int callerIndex = *depth - 1;
  // Steps over the hook's frame, so that with A, hook, method on the stack the method is judged by
  // A.
  if (callerIndex >= 1 && isAgentSleepHook(frames[callerIndex])) --callerIndex;
  MethodDesc* caller = callerIndex >= 1 ? frames[callerIndex] : nullptr;

  const ClassData* classData = method->getClassData();
  // Tested before the filters, so with the switch on, filtered or ignored agent classes are
  // recorded too.
  if (!dynamic && g_sampleAgentClasses && classData != nullptr && classData->isAgentClass) return true;

  // If unfiltered A calls filtered B and B calls filtered C, B passes because of its caller and C
  // is refused.
  const bool passes = current->isRoot() || caller == nullptr || !caller->getIsFiltered(true, true) ||
                      !ownFiltered;
  if (dynamic || classData == nullptr) return passes;
  if (!passes || classData->isAgentClass || method->isNativeWrapper || isIgnored(method, session)) {
    return false;
  }
  if (!ownFiltered) return true;
  return caller == nullptr || !isIgnored(caller, session);
}

bool LiveThreadManagerHelper::checkMethodExit(CallStackTree* current, MethodDesc** frames, int* depth,
                                              FrameStackOverflow* overflow, MethodDesc* method) {
  if (exitPastCapacity(overflow) || *depth < 0) return false;
  if (method != nullptr && frames[*depth] != method) {
    int found = -1;
    // Searching downwards finds the innermost call of a recursive method: at depth 5 with matches
    // at 2 and 4, frame 5 is dropped, frame 4 popped and depth ends at 3.
    for (int i = *depth - 1; i >= 0; --i) {
      if (frames[i] == method) {
        found = i;
        break;
      }
    }
    if (found <= 0) return false;
    *depth = found;
  }
  MethodDesc* popped = frames[*depth];
  --*depth;
  // A refused frame normally differs from the current node's method, which tells the caller to
  // leave the node where it is.
  return popped == current->getMethodDesc();
}

// Only reads the stack, so it has to be asked before checkMethodExit drops the frame it reports.
MethodDesc* LiveThreadManagerHelper::checkPrevMethodExit(MethodDesc** frames, int depth, MethodDesc* method) {
  if (method == nullptr || depth <= 0 || frames[depth] == method) return nullptr;
  return frames[depth];
}

bool LiveThreadManagerHelper::isIgnored(const MethodDesc* method, LiveProfilingSession* session) {
  if (method == nullptr) return false;
  const ClassData* classData = method->getClassData();
  if (classData == nullptr || classData->getClassName() == nullptr) return false;
  SessionConfig* config = session->getSessionConfig();
  if (config == nullptr || config->_ignoredMethods.isEmpty()) return false;
  const char* className = classData->getClassName();
  // A whole class is ignored through one entry whose name and signature are both a literal
  // asterisk.
  return lookUpIgnored(config->_ignoredMethods, className, method->getMethodName(),
                       method->getMethodSignature()) ||
         lookUpIgnored(config->_ignoredMethods, className, "*", "*");
}

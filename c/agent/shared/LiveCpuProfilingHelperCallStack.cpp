// Rebuilding a thread's frame stack from the VM's stack, for instrumented
// code that starts recording in the middle of running methods.
#include <string.h>

#include "shared/ClassData.h"
#include "shared/InternalMonitor.h"
#include "shared/Instrumenter.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"

// Turns the VM's current stack of one thread into entries on that thread's recorder.
// updateCallStack resets the recorder, lets takeCallTrace fill the static frame buffer and walks
// it from the outermost frame inwards, so that callers are entered before their callees. For each
// frame getUpdateMethodDesc picks the record and decides about the root, and the loop turns the
// answer into methodEntry calls. There is one buffer for the whole process, so it is filled and
// read only while the class and thread monitors are held.
JVMPI_CallFrame LiveCpuProfilingHelper::frameInfo[LiveCpuProfilingHelper::MAX_CALL_FRAMES];

namespace {

const int INSTRUMENTED = 1;
// Left on the record of an uninstrumented method picked as a thread's root; updateCallStack reads
// it back to enter that method.
const int ENTERED_AS_ROOT = 2;
const char* const PAYLOAD_ENTER = "__kelmorant_annotationEnterMethod";

// Compares exact names only: a subclass of Thread does not match, so its own run, as the outermost
// frame, becomes the root at once.
bool isThreadClass(const MethodDesc* method) {
  const ClassData* classData = method->getClassData();
  const char* name = classData != nullptr ? classData->getClassName() : nullptr;
  return name != nullptr &&
         (strcmp(name, "java.lang.Thread") == 0 || strcmp(name, "com.kelmorant.agent.Agent$MainThread") == 0);
}

bool isNamed(const MethodDesc* method, const char* name) {
  return method->getMethodName() != nullptr && strcmp(method->getMethodName(), name) == 0;
}

bool isConstructor(const MethodDesc* method) {
  // The prefix "<i" fits "<init>" but not the static initialiser "<clinit>".
  return method->getMethodName() != nullptr && strncmp(method->getMethodName(), "<i", 2) == 0;
}

bool isFilteredCall(const MethodDesc* method) {
  const ClassData* classData = method->getClassData();
  if (classData == nullptr || classData->getClassName() == nullptr || method->getMethodName() == nullptr ||
      method->getMethodSignature() == nullptr) {
    return false;
  }
  bool ignored = false;
  return Instrumenter::isFilterInstrMethod(
      classData->getClassName(), method->getMethodName(), static_cast<int>(strlen(method->getMethodName())),
      method->getMethodSignature(), static_cast<int>(strlen(method->getMethodSignature())), &ignored);
}

// The stack as the VM reports it, innermost first; its length.
int takeCallTrace(JNIEnv* thread) {
  if (thread == nullptr || g_profilingInterface->GetCallTrace == nullptr) return 0;
  JVMPI_CallTrace trace{thread, 0, LiveCpuProfilingHelper::frameInfo};
  g_profilingInterface->GetCallTrace(&trace, LiveCpuProfilingHelper::MAX_CALL_FRAMES);
  // JVMPI reports a failed trace as a negative count; it is treated as an empty stack, so nothing
  // is entered.
  if (trace.num_frames < 0) return 0;
  return trace.num_frames > LiveCpuProfilingHelper::MAX_CALL_FRAMES ? LiveCpuProfilingHelper::MAX_CALL_FRAMES
                                                                    : trace.num_frames;
}

unsigned short lineOf(const JVMPI_CallFrame& frame) {
  return frame.lineno > 0 && frame.lineno < 65535 ? static_cast<unsigned short>(frame.lineno) : 0;
}

}  // namespace

// Example with three frames, none instrumented: Thread.run at index 2 only starts the search,
// Worker.run at index 1 ends it and is marked as the root, and index 0 leaves chosen null and is
// skipped.
bool LiveCpuProfilingHelper::getUpdateMethodDesc(MethodDesc*& chosen, MethodDesc* method, int index, int count,
                                                 bool& lookingForRoot) {
  // The instrumentation keeps records of its own; a registry record that
  // carries the instrumentation itself stands for itself.
  chosen = Instrumenter::getInstrumenterMethodDesc(method);
  if (chosen == nullptr && method->instrumentationState == INSTRUMENTED) chosen = method;
  if (index == count - 1) {
    if (isThreadClass(method)) {
      lookingForRoot = true;
      return false;
    }
  } else {
    if (!lookingForRoot || (!isNamed(method, "run") && !isNamed(method, "main"))) return false;
    lookingForRoot = false;
  }
  if (chosen == nullptr) {
    chosen = method;
    method->instrumentationState = ENTERED_AS_ROOT;
    return false;
  }
  // Instrumented records answer false because the caller enters them on its ordinary path; true
  // here would enter them twice.
  return chosen->instrumentationState == 0;
}

MethodDesc* LiveCpuProfilingHelper::updateCallStack(LiveThreadManager* manager, int overhead, JNIEnv* env,
                                                    bool recordTime, bool findPayloadCaller) {
  if (g_profilingInterface == nullptr) return nullptr;
  LiveProfilingSession* session = manager->session;
  session->enterMonitor(CLASS_MONITOR | THREAD_MONITOR, env);
  manager->reset();
  const bool wasNetIO = manager->netIOFlag;
  // The network state is dropped first and comes back below only if a network method is still on
  // the stack.
  if (wasNetIO) manager->clearNetIO();
  const int count = takeCallTrace(manager->getThreadHandle());
  LiveClassProfilingSession* classes = session->getLiveClassProfilingSession();

  int payloadCaller = -1;
  for (int i = 0; findPayloadCaller && classes != nullptr && i < count; ++i) {
    MethodDesc* method = classes->getMethodDesc(frameInfo[i].method_id, env, true);
    if (method != nullptr && isNamed(method, PAYLOAD_ENTER)) {
      // Frames are innermost first, so the caller sits one index higher. If the probe method is
      // itself outermost, this equals count, no index matches it and the walk runs to the end.
      payloadCaller = i + 1;
      break;
    }
  }

  MethodDesc* result = nullptr;
  unsigned short pendingLine = 0;
  bool previousInstrumented = false;
  bool lookingForRoot = false;
  for (int i = count - 1; i >= 0 && classes != nullptr; --i) {
    MethodDesc* method = classes->getMethodDesc(frameInfo[i].method_id, env, true);
    if (method == nullptr) continue;
    if (i == payloadCaller) {
      if (i == count - 1) {
        MethodDesc* own = Instrumenter::getInstrumenterMethodDesc(method);
        result = own != nullptr ? own : method;
      }
      break;
    }
    if (wasNetIO && Instrumenter::isNetIoMethod(method)) {
      manager->setNetIO(true);
      manager->netIOFlag = true;
    }
    MethodDesc* chosen = nullptr;
    const bool root = getUpdateMethodDesc(chosen, method, i, count, lookingForRoot);
    // The pending line survives skipped frames, so the next instrumented method gets the line of
    // its nearest entered instrumented caller.
    if (chosen == nullptr) {
      previousInstrumented = false;
      continue;
    }
    if (chosen->getClassData() != nullptr) {
      if (chosen->instrumentationState == INSTRUMENTED) {
        if (!isConstructor(chosen) || previousInstrumented) {
          manager->methodEntry(env, chosen, pendingLine, overhead, false, recordTime);
          // This frame's line is where it calls inwards, so it is kept for the next entry rather
          // than used for its own.
          pendingLine = lineOf(frameInfo[i]);
        }
      } else if (previousInstrumented && isFilteredCall(chosen)) {
        manager->methodEntry(env, chosen, pendingLine, overhead, true, recordTime);
        pendingLine = 0;
      }
      if (chosen->instrumentationState == ENTERED_AS_ROOT || root) {
        manager->methodEntry(env, chosen, 0, overhead, false, recordTime);
        pendingLine = 0;
      }
    }
    previousInstrumented = chosen->instrumentationState == INSTRUMENTED;
  }
  session->exitMonitor(CLASS_MONITOR | THREAD_MONITOR, env);
  return result;
}

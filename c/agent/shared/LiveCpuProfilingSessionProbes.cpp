// The probe handler's natives on the probed thread: entering a payload
// method as a node of the thread's tree, the payload's time figures and the
// thread's current call site.
#include <strings.h>

#include "shared/AgentSwitches.h"
#include "shared/ClassData.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/RecordingClock.h"
#include "shared/ThreadDesc.h"

namespace {

const char* const AGENT_THREAD_PREFIX = "_kelmorant";
// Must equal the prefix's length, as strncasecmp compares just that many characters; any suffix
// and any letter case match.
const size_t AGENT_THREAD_PREFIX_LENGTH = 10;

// A caller that instrumented code would not show on its own: its entry is
// made a filtered one below the payload node.
bool isUnprofiled(const MethodDesc* method) {
  const ClassData* classData = method->getClassData();
  return classData == nullptr || classData->isHardFiltered || method->isFiltered;
}

// A thread without a descriptor counts as an agent thread, one with a descriptor but no name does
// not.
bool isAgentThread(const LiveThreadManager* manager) {
  const ThreadDesc* desc = manager->getThreadDesc();
  if (desc == nullptr) return true;
  const char* name = desc->getThreadName();
  return name != nullptr && strncasecmp(name, AGENT_THREAD_PREFIX, AGENT_THREAD_PREFIX_LENGTH) == 0;
}

}  // namespace

// Returns the payload's method on every path, even when nothing is recorded; lookUpOnly stops
// before the recorder is touched. Otherwise the frames are rebuilt if needed and the payload is
// entered on top of them.
MethodDesc* LiveCpuProfilingSession::enterAnnotationMethod(JNIEnv* env, const char* name,
                                                           LiveThreadManager* manager, bool lookUpOnly) {
  LiveProfilingSession* session = liveSession();
  MethodDesc* method = session->getLiveClassProfilingSession()->getAnnotationMethodDesc(name, env);
  KELMORANT_ASSERT(method != nullptr);
  if (lookUpOnly) return method;
  if (session->getCallTreeCollectionMethod() != 1 && !g_vedraskRecording) return method;
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  if (manager == nullptr || manager->getIgnored()) return method;
  // A requested reset comes first, since the stack state is examined right below.
  manager->applyRequestedReset();
  manager->agentEntry = true;
  const int overhead = static_cast<int>(_callOverhead.load(std::memory_order_relaxed));
  MethodDesc* caller = nullptr;
  if (!g_vedraskRecording && !(manager->callStackSynced && manager->getDepth() > manager->retransformDepth)) {
    const bool synced = manager->callStackSynced;
    caller = LiveCpuProfilingHelper::updateCallStack(manager, overhead, env, !synced, true);
    manager->callStackSynced = true;
    manager->agentEntry = true;
    // The payload's entry then lies above the mark, so calls made inside it do not trigger another
    // rebuild.
    if (g_retransformed) manager->retransformDepth = manager->getDepth();
  }
  manager->methodEntry(env, method, 0, overhead, false, true);
  // Counts the payload as open; exitAnnotationMethod ignores exits while this is 0.
  if (++manager->annotationDepth < 0) manager->annotationDepth = 0;
  // The caller is known only if the stack was rebuilt just now. Being entered last, it lies above
  // the payload and goes when the payload exits.
  if (caller != nullptr && isUnprofiled(caller)) manager->methodEntry(env, caller, 0, overhead, true, true);
  return method;
}

// Lets the recorder fill the payload's record. Slot 6 is written directly in the fallback, so the
// array needs at least 7 elements.
void LiveCpuProfilingSession::fillAnnotationInfo(JNIEnv* env, long long* record, int unused1, bool withCallSite,
                                                 LiveThreadManager* manager, int unused2, jlongArray unusedArray) {
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  // Agent threads are singled out only while there is a profiling interface; without one, any
  // recorder found is used.
  if (manager != nullptr && (g_profilingInterface == nullptr || !isAgentThread(manager))) {
    manager->fillAnnotationInfo(env, record, unused1, withCallSite, unused2, unusedArray);
    return;
  }
  // Without a usable recorder the record still gets the current time, and its other slots stay as
  // the caller left them.
  record[6] = RecordingClock::now();
}

// Null means that the thread has no recorder or is ignored; otherwise the answer comes from the
// recorder.
jobject LiveCpuProfilingSession::getCallSite(JNIEnv* env, LiveThreadManager* manager) {
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  if (manager == nullptr || manager->getIgnored()) return nullptr;
  return manager->getCallSite(env);
}

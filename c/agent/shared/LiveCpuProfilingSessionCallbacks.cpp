// The callbacks of instrumented code: method entries and exits, exception
// handlers, probe exits, line hints and net-I/O marks, each on the thread
// whose code runs, changing only that thread's recorder.
#include <cstdint>

#include "shared/AgentSwitches.h"
#include "shared/InternalMonitor.h"
#include "shared/Instrumenter.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodIdTable.h"
#include "shared/RecordingClock.h"

namespace {

// Entering this id starts a timing of the callbacks themselves and never reaches a recorder.
const int CALIBRATION_METHOD_ID = 1;

MethodDesc* methodOfId(int methodId) { return Instrumenter::idToMethodDesc->get(methodId); }

}  // namespace

// Records one entry on the calling thread and returns the recorder's time for it. The result is 0
// for calibration, for a missing or ignored recorder, and when a rebuilt stack already accounts
// for the call.
long long LiveCpuProfilingSession::agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered,
                                                    bool explicitEntry, LiveThreadManager* manager,
                                                    bool recordTime) {
  if (methodId == CALIBRATION_METHOD_ID) {
    // The env is stored before the release store of the start, so an exit that sees the start
    // through its acquire load also sees the right env.
    _calibrationEnv.store(env, std::memory_order_relaxed);
    _calibrationStart.store(RecordingClock::now(), std::memory_order_release);
    return 0;
  }
  MethodDesc* method = methodOfId(methodId);
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  if (manager == nullptr || manager->getIgnored()) return 0;
  manager->agentEntry = true;
  const int overhead = static_cast<int>(_callOverhead.load(std::memory_order_relaxed));

  // The frames are rebuilt on the first entry, and again once the stack has shrunk to
  // retransformDepth or below: with a mark of 5, depth 6 is kept and depth 5 is rebuilt.
  if (!g_vedraskRecording && !(manager->callStackSynced && manager->getDepth() > manager->retransformDepth)) {
    // Both flags are read before updateCallStack runs and callStackSynced is overwritten, because
    // the choices below depend on the state before the rebuild.
    const bool pendingException = manager->isExceptionalPending();
    const bool synced = manager->callStackSynced;
    LiveCpuProfilingHelper::updateCallStack(manager, overhead, env, !synced, false);
    manager->callStackSynced = true;
    // Must be true after the rebuild as well, since exits and exception handlers are dropped while
    // it is false.
    manager->agentEntry = true;
    if (filtered || explicitEntry) {
      // The rebuilt stack holds no filtered call and no constructor yet.
      if (g_retransformed) manager->retransformDepth = manager->getDepth();
    } else {
      // This method's own frame has to stay above the mark. A rebuilt depth of 5 gives a mark of
      // 4, so a call made from this method finds 5 > 4 and needs no new rebuild.
      if (g_retransformed) manager->retransformDepth = manager->getDepth() - 1;
      // The rebuilt stack already ends with this method.
      if (!synced) return 0;
      // On a later rebuild the method is normally on the stack already, so only its invocation is
      // counted. With an exception pending and a successful rewind below its frame, control falls
      // through to an ordinary entry.
      if (!pendingException || !manager->rewindBelowFrame(method)) {
        manager->countInvocation();
        return 0;
      }
    }
  }

  const long long time = manager->methodEntry(env, method, line, overhead, filtered, recordTime);
  if (time != 0) traceMethodEntry(manager, method, time, filtered, env);
  return time;
}

// Closes the entry made by agentMethodEntry, or ends a calibration run. The calibration exit is
// recognised by the env that started it, not by its method id, so other threads go on to the
// ordinary path meanwhile.
long long LiveCpuProfilingSession::agentMethodExit(JNIEnv* env, int methodId, bool filtered,
                                                   LiveThreadManager* manager) {
  if (_calibrationStart.load(std::memory_order_acquire) > 0 &&
      _calibrationEnv.load(std::memory_order_relaxed) == env) {
    const long long elapsed = RecordingClock::now() - _calibrationStart.load(std::memory_order_relaxed);
    const long long overhead = _callOverhead.load(std::memory_order_relaxed);
    if (elapsed < overhead || overhead == 0) _callOverhead.store(3 * elapsed, std::memory_order_relaxed);
    // Back to 0, so that this thread's next exit is recorded normally.
    _calibrationStart.store(0, std::memory_order_relaxed);
    return 0;
  }
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  if (manager == nullptr || manager->getIgnored()) return 0;
  // Without a recorded entry there is no frame to close, so the exit is dropped unless
  // g_vedraskRecording is set.
  if (!g_vedraskRecording && !manager->agentEntry) return 0;
  // Filtered exits are exact; other exits unwind the frames above the method.
  return manager->methodExit(env, methodOfId(methodId), static_cast<int>(_callOverhead.load(std::memory_order_relaxed)),
                             filtered);
}

// Unwinds the recorder to the method that catches. Unlike a method exit, this needs agentEntry
// even while g_vedraskRecording is set.
void LiveCpuProfilingSession::agentMethodExceptionHandler(JNIEnv* env, int methodId, LiveThreadManager* manager) {
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  if (manager == nullptr || manager->getIgnored() || !manager->agentEntry) return;
  // An unknown catcher leaves every frame.
  manager->methodExceptionHandler(env, methodOfId(methodId),
                                  static_cast<int>(_callOverhead.load(std::memory_order_relaxed)));
}

// Counterpart of enterAnnotationMethod. The depth counter rejects exits that have no open payload,
// and the inexact exit also removes a filtered caller node left above the payload.
void LiveCpuProfilingSession::exitAnnotationMethod(JNIEnv* env, MethodDesc* method, LiveThreadManager* manager) {
  if (method == nullptr) return;
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  if (manager == nullptr || manager->getIgnored() || manager->annotationDepth <= 0) return;
  --manager->annotationDepth;
  // The record came from the Java half: the exit only compares it with the
  // frames, so a record that was never entered changes nothing.
  manager->methodExit(env, method, static_cast<int>(_callOverhead.load(std::memory_order_relaxed)), false);
}

void LiveCpuProfilingSession::agentLineNumberHint(JNIEnv* env, unsigned short line, LiveThreadManager* manager) {
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  if (manager != nullptr && !manager->getIgnored()) manager->setLineNumberHint(line);
}

void LiveCpuProfilingSession::agentNetIOMethod(JNIEnv* env, int flag, LiveThreadManager* manager) {
  if (manager == nullptr) manager = getThreadManager(env, true, false);
  if (manager != nullptr && !manager->getIgnored()) manager->setNetIO(flag != 0);
}

// Applies only to call tree collection method 1; with other methods the recorder is left alone.
void LiveCpuProfilingSession::enterExceptionalMethod(JNIEnv* env) {
  if (liveSession()->getCallTreeCollectionMethod() != 1) return;
  LiveThreadManager* manager = getThreadManager(env, true, false);
  if (manager != nullptr && !manager->getIgnored()) manager->enterExceptionalMethod();
}

// Returns the recorder's address as an integer, or 0 without a profiling interface or a recorder.
// The thread monitor covers both the swap of the reference and the handle list.
long long LiveCpuProfilingSession::createThreadHandle(JNIEnv* env, jobject thread) {
  if (g_profilingInterface == nullptr) return 0;
  _session->enterMonitor(THREAD_MONITOR, env);
  LiveThreadManager* manager = getThreadManager(env, false, false);
  if (manager != nullptr) {
    // One reference per recorder: a second call replaces the first.
    if (manager->threadRef != nullptr && env != nullptr) env->DeleteWeakGlobalRef(manager->threadRef);
    // A weak reference does not keep the Java thread object from being collected.
    manager->threadRef = env != nullptr && thread != nullptr ? env->NewWeakGlobalRef(thread) : nullptr;
    _threadHandles.add(manager);
  }
  _session->exitMonitor(THREAD_MONITOR, env);
  return static_cast<long long>(reinterpret_cast<std::uintptr_t>(manager));
}

// The call tracer: traced method entries and exits in the order they happen
// across all threads, each thread's trace starting with its stack as the
// tracer first meets it.
#include <string.h>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/Trace.h"

namespace {

const int INSTRUMENTED = 1;
const int ENTERED_AS_ROOT = 2;
const int MAX_FRAMES = LiveCpuProfilingHelper::MAX_CALL_FRAMES;
// The buffer is shared, so updateTraces fills and reads it only while holding the class and thread
// monitors.
JVMPI_CallFrame* const s_frames = LiveCpuProfilingHelper::frameInfo;

// Methods the tracer shows unless it traces filtered ones too.
bool isProfiled(const MethodDesc* method) {
  const ClassData* classData = method->getClassData();
  return classData != nullptr && !classData->isHardFiltered && !method->getIsFiltered(false, false);
}

// The tracer's unsigned view of the cap: a negative cap sets no limit.
bool belowCap(const std::vector<Trace>* traces) {
  // A cap of -1 becomes 4294967295. A cap of 100 lets an entry in while the list holds up to 99,
  // and a cap of 0 lets none in.
  const unsigned int cap = static_cast<unsigned int>(LiveCpuProfilingHelper::traceCap.load(std::memory_order_relaxed));
  return traces != nullptr && traces->size() < cap;
}

}  // namespace

// A thread whose trace has started needs just the thread monitor. Its first entry gives that
// monitor up and takes both in order, to capture the stack.
void LiveCpuProfilingSession::traceMethodEntry(LiveThreadManager* thread, MethodDesc* method, long long time,
                                               bool filteredEntry, JNIEnv* env) {
  // Exits are stored with a negated time, so a time of 0 could not tell an entry from an exit.
  if (!LiveCpuProfilingHelper::traceAll.load(std::memory_order_acquire) || time == 0 || method == nullptr) return;
  if (!LiveCpuProfilingHelper::traceFiltered.load(std::memory_order_relaxed) && !isProfiled(method)) return;
  _session->enterMonitor(THREAD_MONITOR, env);
  const bool started = thread->traceRecord;
  if (started && belowCap(_traces)) _traces->emplace_back(thread, method, time);
  _session->exitMonitor(THREAD_MONITOR, env);
  if (started) return;
  // The first entry captures the stack, which needs the class monitor
  // before the thread monitor.
  _session->enterMonitor(CLASS_MONITOR | THREAD_MONITOR, env);
  // The list may have been filled or reset between the two monitor sections, so room and flag are
  // tested again.
  if (!belowCap(_traces)) {
    // Full: nothing is added, and the thread's trace starts once room is made.
  } else if (thread->traceRecord) {
    _traces->emplace_back(thread, method, time);
  } else {
    updateTraces(thread, time, env);
    thread->traceRecord = true;
    // A filtered entry is not on the captured stack.
    if (filteredEntry && belowCap(_traces)) _traces->emplace_back(thread, method, time);
  }
  _session->exitMonitor(CLASS_MONITOR | THREAD_MONITOR, env);
}

void LiveCpuProfilingSession::traceMethodExit(LiveThreadManager* thread, MethodDesc* method, long long time,
                                              JNIEnv* env) {
  if (!LiveCpuProfilingHelper::traceAll.load(std::memory_order_acquire) || time == 0) return;
  // Has to come before isProfiled, which dereferences the method.
  if (!CallStackTree::isRealMethod(method)) return;
  if (!LiveCpuProfilingHelper::traceFiltered.load(std::memory_order_relaxed) && !isProfiled(method)) return;
  _session->enterMonitor(THREAD_MONITOR, env);
  // An exit counts only after the thread's stack was captured. Its time is negated: an exit at
  // 7000 is stored as -7000.
  if (thread->traceRecord && belowCap(_traces)) _traces->emplace_back(thread, method, -time);
  _session->exitMonitor(THREAD_MONITOR, env);
}

// Appends a marker and then the thread's stack, outermost call first, all with the same time.
// traceMethodEntry calls it with both monitors held, so they are entered a second time here.
void LiveCpuProfilingSession::updateTraces(LiveThreadManager* thread, long long time, JNIEnv* env) {
  _session->enterMonitor(CLASS_MONITOR | THREAD_MONITOR, env);
  if (_traces == nullptr) _traces = new std::vector<Trace>();
  JVMPI_CallTrace trace{thread->getThreadHandle(), 0, s_frames};
  if (g_profilingInterface != nullptr && trace.env_id != nullptr) g_profilingInterface->GetCallTrace(&trace, MAX_FRAMES);
  const int count = trace.num_frames < 0 ? 0 : (trace.num_frames > MAX_FRAMES ? MAX_FRAMES : trace.num_frames);
  // An entry without a method marks the start of a thread's captured stack.
  if (belowCap(_traces)) _traces->emplace_back(thread, nullptr, time);
  LiveClassProfilingSession* classes = liveSession()->getLiveClassProfilingSession();
  const bool traceFiltered = LiveCpuProfilingHelper::traceFiltered.load(std::memory_order_relaxed);
  MethodDesc* lastAppended = nullptr;
  MethodDesc* previous = nullptr;
  bool lookingForRoot = false;
  // The frames come innermost first, so the loop runs backwards. The cap can cut the stack short:
  // with a cap of 100 and 98 entries, the marker and one frame still fit.
  for (int i = count - 1; i >= 0 && classes != nullptr && belowCap(_traces); --i) {
    MethodDesc* method = classes->getMethodDesc(s_frames[i].method_id, env, true);
    if (method == nullptr) continue;
    MethodDesc* chosen = nullptr;
    const bool root = LiveCpuProfilingHelper::getUpdateMethodDesc(chosen, method, i, count, lookingForRoot);
    if (chosen == nullptr) {
      // A frame that yields no method breaks the link to the caller, so a constructor right after
      // it is left out.
      previous = nullptr;
      continue;
    }
    const bool traced = chosen->instrumentationState == INSTRUMENTED && !chosen->getIsFiltered(false, false);
    bool append = traced;
    if (!traced) {
      // An untraced frame is kept in two cases: as the first one of the stack if it counts as a
      // root, or, with filtered tracing, right below an unfiltered one. If instrumented A calls f
      // and f calls g, both filtered, then A and f are kept and g is not.
      append = (lastAppended == nullptr && (chosen->instrumentationState == ENTERED_AS_ROOT || root)) ||
               (traceFiltered && lastAppended != nullptr && !lastAppended->getIsFiltered(false, false) &&
                lastAppended->instrumentationState != 0);
    }
    const char* name = chosen->getMethodName();
    // Matches <init> but not <clinit>: a constructor is shown only when the frame before it is
    // instrumented.
    if (append && name != nullptr && strncmp(name, "<i", 2) == 0) {
      append = previous != nullptr && previous->instrumentationState == INSTRUMENTED;
    }
    if (append) {
      _traces->emplace_back(thread, chosen, time);
      lastAppended = chosen;
    }
    // Unlike lastAppended, this also moves on for frames that were not appended.
    previous = chosen;
  }
  _session->exitMonitor(CLASS_MONITOR | THREAD_MONITOR, env);
}

void LiveCpuProfilingHelper::exitMethod(JNIEnv* env, LiveThreadManager* thread, CallStackTree* node, long long time) {
  if (!traceAll.load(std::memory_order_acquire) || node == nullptr) return;
  if (LiveCpuProfilingSession* cpu = liveCpuProfilingSession) cpu->traceMethodExit(thread, node->getMethodDesc(), time, env);
}

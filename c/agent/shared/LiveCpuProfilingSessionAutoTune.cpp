// Auto-tuning of dynamic instrumentation: which cheap, very often called
// methods the front end is told about (command 59).
#include "shared/AgentSwitches.h"
#include "shared/CSTAutoTuneVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/ClassProfilingSession.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"
#include "shared/ThreadManager.h"

namespace {

const int DYNAMIC_INSTRUMENTATION = 1;
const int MIN_INVOCATIONS = 1000;  // more than this many calls may qualify
// The pass reads the thread list, the threads' trees and the method list, so one mask is entered
// and left as a whole around all of it.
const InternalMonitor AUTO_TUNE_MONITORS = DEAD_THREADS_MONITOR | THREAD_MONITOR | CLASS_MONITOR;

}  // namespace

// Hands back the whole pending list, not just this call's finds: an early return leaves it as it
// was, and new methods are appended. A pass zeroes each method's figures, walks every thread's
// tree to gather them again, then filters by call count, share of the total and average.
const std::vector<MethodDesc*>& LiveCpuProfilingSession::autoTuneInstrumentation(JNIEnv* env) {
  const SessionConfig* config = liveSession()->getSessionConfig();
  if (config == nullptr || !config->autoTuneInstrumentation) return _newAutoTuneMethods;
  if (config->instrumentationType != DYNAMIC_INSTRUMENTATION && !g_vedraskRecording) return _newAutoTuneMethods;
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  if (classes == nullptr) return _newAutoTuneMethods;

  _session->enterMonitor(AUTO_TUNE_MONITORS, env);
  std::vector<MethodDesc*>& methods = classes->getMethodDescList();
  for (MethodDesc* method : methods) {
    if (method == nullptr) continue;
    method->autoTuneSelfTime = 0;
    method->autoTuneCount = 0;
  }
  CSTAutoTuneVisitor visitor;
  for (ThreadManager* thread : _threadManagers) {
    CallStackTree* tree = thread->getCallStackTree(true, false);
    if (tree != nullptr) tree->depthFirstTraversal(&visitor);
  }
  const long long total = visitor.getTotalSelfTime();
  for (MethodDesc* method : methods) {
    if (method == nullptr || method->autoTuneCount <= MIN_INVOCATIONS) continue;
    // Integer form of a per-mille test: with autoTuneMinPerMille 10 and a total of 5000000, a
    // method needs a self time above 50000.
    if (1000LL * method->autoTuneSelfTime <= static_cast<long long>(config->autoTuneMinPerMille) * total) continue;
    // The division drops the fraction, and the call count checked above rules out a zero divisor.
    if (method->autoTuneSelfTime / method->autoTuneCount >= config->autoTuneMaxAverage) continue;
    // A method is reported once, even if later passes find it again.
    if (_autoTunedMethods.contains(method)) continue;
    _autoTunedMethods.add(method);
    _newAutoTuneMethods.push_back(method);
  }
  _session->exitMonitor(AUTO_TUNE_MONITORS, env);
  return _newAutoTuneMethods;
}

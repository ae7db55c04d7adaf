// The switches of the call tracer and of method statistics, their front-end
// commands (64, 71, 72) and the thread-state declarations of the Java half.
#include <jni.h>

#include "shared/Communicator.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MessageUtil.h"
#include "shared/MethodStats.h"
#include "shared/Trace.h"

namespace {

const int DYNAMIC_INSTRUMENTATION = 1;
// Both switches enter and leave with this same pair, so a change of the tracer and a change of
// method statistics cannot overlap.
const InternalMonitor SWITCH_MONITORS = DEAD_THREADS_MONITOR | THREAD_MONITOR;

LiveThreadManager* recorderOf(ThreadManager* thread) { return static_cast<LiveThreadManager*>(thread); }

// Gives the communicator's JNI environment, or null while the CPU part, the session or its
// communicator is missing.
JNIEnv* communicatorEnv() {
  LiveCpuProfilingSession* cpu = LiveCpuProfilingHelper::liveCpuProfilingSession;
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  if (cpu == nullptr || session == nullptr) return nullptr;
  Communicator* communicator = session->getCommunicator();
  return communicator != nullptr ? communicator->getEnv() : nullptr;
}

// The news flags are read and cleared under the thread monitor.
void clearFlag(publication::Relaxed<bool>& flag, JNIEnv* env) {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  session->enterMonitor(THREAD_MONITOR, env);
  flag = false;
  session->exitMonitor(THREAD_MONITOR, env);
}

}  // namespace

// Switches the tracer under both monitors. With reset, a switch-on starts an empty list; without
// it, new entries go after the old ones. Switching off leaves the list in place, so that what was
// traced can still be read.
void LiveCpuProfilingSession::setTraceRecord(bool on, bool recordFiltered, bool reset, int cap, JNIEnv* env) {
  // Only switching on is refused; switching off goes through whatever the collection method is.
  if (on && _session->getCallTreeCollectionMethod() != DYNAMIC_INSTRUMENTATION) {
    MessageUtil::message("ERROR: Tracing can only be used with dynamic instrumentation");
    return;
  }
  _session->enterMonitor(SWITCH_MONITORS, env);
  const bool wasOn = LiveCpuProfilingHelper::traceAll.load(std::memory_order_relaxed);
  // Clearing the flags makes the next traced entry of each thread capture its stack again in
  // traceMethodEntry. A call that neither changes the switch nor resets leaves running traces as
  // they are.
  if (on != wasOn || reset) {
    for (ThreadManager* thread : _threadManagers) recorderOf(thread)->traceRecord = false;
    // The default recorder may stand outside the list, in which case the loop has missed it.
    if (!_defaultInList) _defaultThreadManager->traceRecord = false;
  }
  // There is news only when a running tracer stops; a repeated switch-off raises nothing.
  if (!on && wasOn) LiveCpuProfilingHelper::newCallTracerData = true;
  if (on) {
    // The tracer runs on top of CPU recording, which is started here if it is off. This method
    // does not stop it again when the tracer goes off.
    if (!LiveCpuProfilingHelper::cpuRecording) {
      LiveCpuProfilingHelper::resetProbeHandler(env);
      setCpuRecord(true, false, env);
    }
    if (reset) {
      delete _traces;
      _traces = nullptr;
    }
    if (_traces == nullptr) _traces = new std::vector<Trace>();
  }
  // Relaxed is enough for these two: the release store of traceAll publishes them to a thread that
  // reads it with acquire.
  LiveCpuProfilingHelper::traceFiltered.store(recordFiltered, std::memory_order_relaxed);
  LiveCpuProfilingHelper::traceCap.store(cap, std::memory_order_relaxed);
  // Last: a thread that sees the tracer on finds the entry list in place.
  LiveCpuProfilingHelper::traceAll.store(on, std::memory_order_release);
  _session->exitMonitor(SWITCH_MONITORS, env);
}

void LiveCpuProfilingSession::setRecordMethodStatistics(bool on, JNIEnv* env) {
  if (on) {
    if (_session->getCallTreeCollectionMethod() != DYNAMIC_INSTRUMENTATION) {
      MessageUtil::message("ERROR: Method statistics can only be recorded with dynamic instrumentation");
      return;
    }
    // Before the switch's monitors: the reset takes the class monitor.
    if (!LiveCpuProfilingHelper::recordMethodStatistics) MethodStats::initialize(_session, env);
  }
  _session->enterMonitor(SWITCH_MONITORS, env);
  if (!on && LiveCpuProfilingHelper::recordMethodStatistics) LiveCpuProfilingHelper::newMethodStatistics = true;
  if (on && !LiveCpuProfilingHelper::cpuRecording) {
    LiveCpuProfilingHelper::resetProbeHandler(env);
    setCpuRecord(true, false, env);
  }
  for (ThreadManager* thread : _threadManagers) recorderOf(thread)->setStatisticsRecord(on);
  if (!_defaultInList) _defaultThreadManager->setStatisticsRecord(on);
  LiveCpuProfilingHelper::recordMethodStatistics = on;
  _session->exitMonitor(SWITCH_MONITORS, env);
}

// Recording is switched off before the base class writes the answer, so asking for the statistics
// also ends their recording.
void LiveCpuProfilingSession::handleCmdGetMethodStatistics(DataWriter* writer) {
  setRecordMethodStatistics(false, writer->getJNIEnv());
  CpuProfilingSession::handleCmdGetMethodStatistics(writer);
}

void LiveCpuProfilingSession::setOverrideThreadStatus(JNIEnv* env, int mode) {
  LiveThreadManager* thread = getCurrentThreadManager(env, true);
  if (thread == nullptr || thread->getIgnored()) return;
  thread->setOverrideThreadStatus(mode);
}

void LiveCpuProfilingSession::resetOverrideThreadStatus(JNIEnv* env) {
  LiveThreadManager* thread = getCurrentThreadManager(env, true);
  // A reset without an open declaration would leave the depth below 0,
  // and the next declaration would never start.
  if (thread == nullptr || thread->getIgnored() || thread->overrideDepth <= 0) return;
  thread->resetOverrideThreadStatus();
}

void LiveCpuProfilingHelper::handleCmdSetTraceRecord(DataReader* reader) {
  const bool enable = reader->readByte(0) != 0;
  const bool recordFiltered = reader->readByte(0) != 0;
  const int cap = reader->readU4(0);
  LiveCpuProfilingSession* cpu = liveCpuProfilingSession;
  // The fields are read before this test, so a request that ends early changes nothing.
  if (reader->getError() || cpu == nullptr) return;
  JNIEnv* env = communicatorEnv();
  // Reset is passed as true, so each switch-on from the front end starts with an empty list.
  cpu->setTraceRecord(enable, recordFiltered, true, cap, env);
  // setTraceRecord may just have raised the flag, but the front end asked for the stop itself.
  if (!enable) clearFlag(newCallTracerData, env);
}

void LiveCpuProfilingHelper::handleCmdSetRecordMethodStatistics(DataReader* reader) {
  const bool record = reader->readByte(0) != 0;
  LiveCpuProfilingSession* cpu = liveCpuProfilingSession;
  if (reader->getError() || cpu == nullptr) return;
  JNIEnv* env = communicatorEnv();
  cpu->setRecordMethodStatistics(record, env);
  // The front end itself switched them off: nothing new to tell it.
  if (!record) clearFlag(newMethodStatistics, env);
}

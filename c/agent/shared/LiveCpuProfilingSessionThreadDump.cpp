// Thread dumps of the live CPU part and command 74.
//
// The threads are suspended only while their raw frames (method id, line)
// are copied: resolving an id the registry does not know yet disables
// garbage collection, asks the VM for the method's class and requests a
// class load, and any of these may wait for a thread that is suspended.
#include <memory>
#include <vector>

#include "shared/DataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/RecordingClock.h"

namespace {

const int MAX_FRAMES = 20000;
const unsigned int LINE_MASK = 0xFFFF;

struct RawStack {
  LiveThreadManager* thread;
  std::vector<JVMPI_CallFrame> frames;  // innermost first
};

}  // namespace

void LiveCpuProfilingHelper::doThreadDump(JNIEnv* env) {
  if (LiveCpuProfilingSession* cpu = liveCpuProfilingSession) cpu->doThreadDump(env);
}

void LiveCpuProfilingSession::doThreadDump(JNIEnv* env) {
  JVMPI_Interface* jvmpi = g_profilingInterface;
  _session->enterMonitor(CLASS_MONITOR | THREAD_MONITOR, env);
  std::vector<RawStack> stacks;
  for (ThreadManager* record : _threadManagers) {
    LiveThreadManager* thread = static_cast<LiveThreadManager*>(record);
    if (thread->getIsDead() || thread->getIgnored() || thread->getThreadHandle() == nullptr) continue;
    stacks.push_back(RawStack{thread, {}});
  }
  // The calling thread is never suspended: it would stop itself holding
  // the class and thread monitors. Its own stack is taken as it runs.
  if (jvmpi != nullptr) {
    for (RawStack& stack : stacks) {
      if (stack.thread->getThreadHandle() != env) jvmpi->SuspendThread(stack.thread->getThreadHandle());
    }
  }
  const long long time = RecordingClock::now();
  if (jvmpi != nullptr) {
    std::unique_ptr<JVMPI_CallFrame[]> buffer(new JVMPI_CallFrame[MAX_FRAMES]);
    for (RawStack& stack : stacks) {
      JVMPI_CallTrace trace{stack.thread->getThreadHandle(), 0, buffer.get()};
      jvmpi->GetCallTrace(&trace, MAX_FRAMES);
      const int count = trace.num_frames < 0 ? 0 : (trace.num_frames > MAX_FRAMES ? MAX_FRAMES : trace.num_frames);
      stack.frames.assign(buffer.get(), buffer.get() + count);
    }
    for (RawStack& stack : stacks) {
      if (stack.thread->getThreadHandle() != env) jvmpi->ResumeThread(stack.thread->getThreadHandle());
    }
  }
  for (RawStack& stack : stacks) {
    addStackTrace(stack.thread, static_cast<int>(stack.frames.size()), stack.frames.data(), time, env);
  }
  LiveCpuProfilingHelper::newThreadDumps = true;
  _session->exitMonitor(CLASS_MONITOR | THREAD_MONITOR, env);
}

void LiveCpuProfilingSession::addStackTrace(LiveThreadManager* thread, int numFrames, const JVMPI_CallFrame* frames,
                                            long long time, JNIEnv* env) {
  LiveClassProfilingSession* classes = liveSession()->getLiveClassProfilingSession();
  ThreadManager::StackTrace* trace = new ThreadManager::StackTrace{time, {}};
  for (int i = numFrames - 1; i >= 0 && classes != nullptr; --i) {
    MethodDesc* method = classes->getMethodDesc(frames[i].method_id, env, true);
    if (method == nullptr) continue;
    const unsigned short line = static_cast<unsigned short>(static_cast<unsigned int>(frames[i].lineno) & LINE_MASK);
    trace->frames.push_back(ThreadManager::StackFrame{method, line});
  }
  thread->addStackTrace(trace);
}

void LiveCpuProfilingSession::handleCmdThreadDump(DataWriter* writer, bool takeNow) {
  JNIEnv* env = writer->getJNIEnv();
  // The dump takes the class monitor before the thread monitor, so it runs
  // before the answer holds the thread monitor.
  if (takeNow) doThreadDump(env);
  _session->enterMonitor(THREAD_MONITOR, env);
  CpuProfilingSession::handleCmdThreadDump(writer, takeNow);
  LiveCpuProfilingHelper::newThreadDumps = false;
  _session->exitMonitor(THREAD_MONITOR, env);
}

// The live session's event callback: the routing of EventDispatch over the
// live parts, and the two VM-wide events the session handles itself.
#include "shared/Communicator.h"
#include "shared/Counter.h"
#include "shared/EventDispatch.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"

namespace {

struct LiveEventTargets {
  LiveProfilingSession* session;

  LiveCpuProfilingSession* cpu() const { return session->getLiveCpuProfilingSession(); }
  LiveHeapProfilingSession* heap() const { return session->getLiveHeapProfilingSession(); }
  LiveClassProfilingSession* classes() const { return session->getLiveClassProfilingSession(); }
  LiveHeapdump* heapdump() const { return session->getLiveHeapdump(); }
  static ClassData* classData(jobjectID classId) { return LiveClassProfilingHelper::getClassData(classId); }
  static bool isMyMonitor(JVMPI_RawMonitor monitor) { return LiveProfilingSession::isMyMonitor(monitor); }

  static void initDone() {
    LiveProfiling::startTime = Counter::getUsec();
    LiveProfiling::initCommunication(nullptr);
  }

  // With a front end connected that has sent its parameters, the clean-up
  // waits for it to disconnect. The clean-up and the sampler's stop run
  // while the internal monitors still lock; from then on they do nothing.
  void shutDown(JNIEnv* env) const {
    if (session->getConnectionStatus() == Communicator::STATUS_PARAMETERS_SET) {
      LiveProfiling::waitsForDisconnect = true;
    } else {
      LiveProfiling::cleanup();
    }
    if (session->getSamplerSession() != nullptr) {
      session->enterMonitor(THREAD_MONITOR, env);
      LiveSamplerHelper::stopped = true;
      session->exitMonitor(THREAD_MONITOR, env);
    }
    LiveProfiling::shuttingDown = true;
  }
};

}  // namespace

void LiveProfilingSession::notifyEvent(JVMPI_Event* event) {
  LiveEventTargets targets{this};
  EventDispatch::dispatch(targets, event);
}

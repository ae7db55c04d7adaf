// The loops of the communication and sampler threads and the connection
// lifecycle: hand-over, reset after a disconnect, reconnection.
#include "shared/KelmorantAssert.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCommunicator.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "shared/MessageUtil.h"
#include "shared/OfflineCommunicator.h"
#include "shared/SessionConfig.h"

namespace {

const int HAND_OVER_POLL_MS = 100;

LiveCommunicator* newCommunicator(LiveProfilingSession* session, int port) {
  if (LiveProfiling::offline) {
    return new OfflineCommunicator(session, port);
  }
  return new LiveCommunicator(session, port);
}

// Switches all recording off and drops the recorded data, so that the next
// front end starts afresh.
void resetRecording(LiveProfilingSession* session, JNIEnv* env, jobject communication) {
  LiveProfiling::setThreadProfiling(false, env);
  LiveProfiling::setMonitorProfiling(false, env);
  LiveSamplerHelper::vmTelemetryRecording = false;
  LiveHeapProfilingSession* heap = session->getLiveHeapProfilingSession();
  LiveCpuProfilingSession* cpu = session->getLiveCpuProfilingSession();
  if (heap) heap->setAllocRecord(false, true, env);
  if (cpu) cpu->setCpuRecord(false, true, env);
  if (cpu) cpu->resetData(env);
  if (heap) heap->resetData();
  session->resetDifferentialDataTransfer(env, communication);
  if (LiveSamplerSession* sampler = session->getLiveSamplerSession()) {
    sampler->reset(env);
  }
}

}  // namespace

void LiveProfilingSession::runCommunicator(JNIEnv* env) {
  LiveCommunicator* _communicator = static_cast<LiveCommunicator*>(getCommunicator());
  KELMORANT_ASSERT(_communicator != nullptr);
  _communicator->setJavaPointers(env, nullptr);
  _communicator->setHandOverAtParameters(true);
  bool handedOver = false;
  if (_communicator->getStatus() == Communicator::STATUS_PARAMETERS_SET ||
      _communicator->establishConnection()) {
    if (!_communicator->process()) {
      handedOver = true;  // set-parameters: the Java thread continues the open connection
    } else if (_communicator->getStatus() == Communicator::STATUS_PARAMETERS_SET) {
      _communicator->setStatus(Communicator::STATUS_CLOSED);
    }
  }
  _communicator->setHandOverAtParameters(false);
  if (!handedOver) {
    _communicator->cleanupConnection();
  }
  LiveProfiling::javaCommThreadShouldEnter = true;
}

void LiveProfilingSession::runSampler(JNIEnv* env) {
  LiveSamplerSession* _samplerSession = getLiveSamplerSession();
  KELMORANT_ASSERT(_samplerSession != nullptr);
  _samplerSession->runThreadStatusSampler(env);
}

void LiveProfilingSession::javaCommThreadEnter(JNIEnv* env, jobject communication, int port) {
  if (LiveProfiling::offline) {
    _port = port;
    delete replaceCommunicator(new OfflineCommunicator(this, port));
  }
  // The communicator gets this thread's pointers in the loop below, once the
  // agent's own communication thread has handed it over: set here, they
  // would change under a connection that thread still serves.
  KELMORANT_ASSERT(getCommunicator() != nullptr);

  if (!LiveProfiling::nowait && !LiveProfiling::offline) {
    while (!LiveProfiling::javaCommThreadShouldEnter) {
      sleep(HAND_OVER_POLL_MS, env);
    }
    SessionConfig* config = getSessionConfig();
    if (config->recordAllocOnStartup) {
      if (LiveHeapProfilingSession* heap = getLiveHeapProfilingSession()) {
        heap->setAllocRecord(true, false, env);
      }
    }
    if (config->recordCPUOnStartup) {
      if (LiveCpuProfilingSession* cpu = getLiveCpuProfilingSession()) {
        cpu->setCpuRecord(true, true, env);
        cpu->resetData(env);
      }
    }
    if (!config->enableTriggersOnStartup) {
      LiveProfiling::enableTriggers(env, false);
    }
  }

  LiveCommunicator* communicator = static_cast<LiveCommunicator*>(getCommunicator());
  while (true) {
    communicator->setJavaPointers(env, communication);
    if (communicator->getStatus() != Communicator::STATUS_PARAMETERS_SET &&
        !communicator->establishConnection()) {
      communicator->cleanupConnection();
    } else if (communicator->process()) {
      if (communicator->getStatus() == Communicator::STATUS_PARAMETERS_SET) {
        communicator->setStatus(Communicator::STATUS_CLOSED);
      }
      communicator->cleanupConnection();
    }
    if (communicator->isListenFailed()) {
      break;
    }
    // A Java half that hands over no frame at all has closed its channel;
    // asking it again at once would only spin.
    if (communicator->getListenPort() == 0 && !communicator->hadFrames()) {
      break;
    }
    if (communicator->isCommandSeen()) {
      resetRecording(this, env, communication);
      if (communicator->isKillRequested() || communicator->isInterruptRequested() ||
          LiveProfiling::waitsForDisconnect) {
        break;
      }
      MessageUtil::message("Disconnected. Waiting for reconnection.");
    }
    LiveCommunicator* next = newCommunicator(this, _port);
    next->setListenSocket(communicator->getListenSocket());
    delete replaceCommunicator(next);
    communicator = next;
  }
  if (communicator->getListenPort() != 0 && communicator->getListenSocket() >= 0) {
    communicator->realCleanupConnection();
  }
}

// The start of communication at JVM_INIT_DONE and the bodies of the agent's
// two JVMPI system threads.
#include <stdlib.h>

#include "shared/KelmorantAssert.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/SessionConfig.h"

namespace {

const int COMMUNICATION_THREAD_PRIORITY = JVMPI_NORMAL_PRIORITY;
const int SAMPLER_THREAD_PRIORITY = JVMPI_MAXIMUM_PRIORITY;
const int WAIT_STEP_MS = 100;  // the start-up thread looks at the hand-over this often

// The calling thread's JNI environment, attaching the thread to the VM for
// as long as this object lives when it has none.
class ThreadEnvironment {
 public:
  ThreadEnvironment() : _env(LiveProfiling::currentEnv()), _attached(false) {
    JavaVM* vm = LiveProfiling::javaVM;
    if (_env == nullptr && vm != nullptr) {
      void* env = nullptr;
      if (vm->AttachCurrentThreadAsDaemon(&env, nullptr) == JNI_OK) {
        _env = static_cast<JNIEnv*>(env);
        _attached = true;
      }
    }
  }
  ~ThreadEnvironment() {
    if (_attached) {
      LiveProfiling::javaVM->DetachCurrentThread();
    }
  }
  ThreadEnvironment(const ThreadEnvironment&) = delete;
  ThreadEnvironment& operator=(const ThreadEnvironment&) = delete;

  JNIEnv* get() const { return _env; }

 private:
  JNIEnv* _env;
  bool _attached;
};

}  // namespace

void LiveProfiling::initCommunication(JNIEnv* env) {
  LiveProfilingSession* session = liveProfilingSession;
  if (offline) {
    session->initParameters(env);
    javaCommThreadShouldEnter = true;
    return;
  }
  if (nowait) {
    if (session->getSessionConfig()->_sessionParsed) {
      session->initParameters(env);
    }
    javaCommThreadShouldEnter = true;
    return;
  }
  if (g_profilingInterface->CreateSystemThread(const_cast<char*>("_kelmorant_native_comm"),
                                               COMMUNICATION_THREAD_PRIORITY,
                                               comThreadCallback) != JVMPI_SUCCESS) {
    MessageUtil::message("ERROR: Could not create communication thread.");
    abort();
  }
  MessageUtil::message("Waiting for a connection from the Kelmorant GUI ...");
  // The native thread raises the flag once the front end has sent its
  // parameters or the first connection has ended; this thread never touches
  // the communicator, which the Java thread replaces from then on.
  while (!javaCommThreadShouldEnter) {
    session->sleep(WAIT_STEP_MS, env);
  }
}

void LiveProfiling::comThreadCallback(void* argument) {
  (void)argument;
  ThreadEnvironment env;
  liveProfilingSession->runCommunicator(env.get());
}

void LiveProfiling::samplerThreadCallback(void* argument) {
  (void)argument;
  liveProfilingSession->runSampler(nullptr);
}

void LiveProfiling::initSampler(JNIEnv* env) {
  (void)env;
  if (g_profilingInterface->CreateSystemThread(const_cast<char*>("_kelmorant_native_sampler"),
                                               SAMPLER_THREAD_PRIORITY,
                                               samplerThreadCallback) != JVMPI_SUCCESS) {
    MessageUtil::message("ERROR: Could not create sampler thread.");
    abort();
  }
}

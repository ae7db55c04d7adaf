/*
 * Implements the part of the live session that other threads call into: locking, sleeping, and
 * handing out the configuration and the communicator. Locks and sleeps use JVMPI raw monitors when
 * they exist and otherwise go through JNI or the native clock, so callers need not know how the
 * agent was started. The configuration is read without a lock through an atomic pointer, and
 * replaced ones stay allocated until the destructor. The communicator pointer is guarded by a
 * mutex instead. Much of the state lives in LiveProfiling's static fields, among them the
 * shut-down and wake-up flags that steer these methods.
 */
#include "shared/LiveProfilingSession.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>

#include "shared/AgentOptions.h"
#include "shared/Communicator.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveSamplerSession.h"
#include "shared/SessionConfig.h"

namespace {

const int WAKEUP_STEP_MS = 200;  // a zero-length sleep looks at shouldWakeup this often

// One internal monitor: its bit, its raw monitor, its Java object and the
// line printed when entering the object fails. In entering order.
struct MonitorSlot {
  InternalMonitor bit;
  JVMPI_RawMonitor* raw;
  jobject* object;
  const char* enterError;
};
// The row order is the locking order for every mask, so moving a row changes how threads may
// deadlock against each other. The rows hold addresses of LiveProfiling's fields, not their
// values, so a monitor created later is picked up at the next call without touching the table.
const MonitorSlot MONITORS[] = {
    {DEAD_THREADS_MONITOR, &LiveProfiling::_deadThreadsMonitor,
     &LiveProfiling::_deadThreadsMonitorObject, "_deadThreadsMonitorObject enter error"},
    {THREAD_MONITOR, &LiveProfiling::_threadMonitor, &LiveProfiling::_threadMonitorObject,
     "_threadMonitorObject enter error"},
    {CLASS_MONITOR, &LiveProfiling::_classMonitor, &LiveProfiling::_classMonitorObject,
     "_classMonitorObject enter error"},
    {HEAP_MONITOR, &LiveProfiling::_heapMonitor, &LiveProfiling::_heapMonitorObject,
     "_heapMonitorObject enter error"},
};
const int MONITOR_COUNT = sizeof MONITORS / sizeof MONITORS[0];

// java.lang.Thread and its static sleep(long), bound on first use.
jclass s_threadClass = nullptr;
jmethodID s_threadSleepMethod = nullptr;

void javaSleep(JNIEnv* env, int ms) {
  if (s_threadClass == nullptr) {
    s_threadClass = JniUtil::findGlobalClass(env, "java/lang/Thread");
    KELMORANT_ASSERT(s_threadClass != nullptr);
    s_threadSleepMethod = env->GetStaticMethodID(s_threadClass, "sleep", "(J)V");
    KELMORANT_ASSERT(s_threadSleepMethod != nullptr);
  }
  env->CallStaticVoidMethod(s_threadClass, s_threadSleepMethod, static_cast<jlong>(ms));
  // The exception must not stay pending: most JNI calls are not allowed while one is, and it would
  // surface in the Java caller.
  if (env->ExceptionCheck()) {
    // An interrupted sleep just ends early.
    env->ExceptionClear();
  }
}

void plainSleep(int ms) {
  // The nanosecond part has to stay below one second, hence the split: 1500 ms gives 1 s and
  // 500000000 ns.
  struct timespec remaining = {ms / 1000, (ms % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep stores the unslept rest in its second argument,
  // so the next round waits only for that rest. Any other failure ends the loop.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// Without JVMPI the Java half started the agent and the Java Thread.sleep
// serves; a thread without a JNI environment sleeps natively.
void sleepWithoutJvmpi(JNIEnv* env, int ms) {
  if (env != nullptr) {
    javaSleep(env, ms);
  } else {
    plainSleep(ms);
  }
}

}  // namespace

LiveProfilingSession::LiveProfilingSession()
    : _port(DEFAULT_PORT),
      _stackSize(DEFAULT_STACK_SIZE),
      _samplingStackSize(DEFAULT_SAMPLING_STACK_SIZE),
      _sessionConfig(nullptr),
      _keepAliveLogged(false) {}

// Deletes the current configuration and the retired ones, so an object must never be in both
// places. setSessionConfig keeps to that by not retiring a pointer that is set again while it is
// current.
LiveProfilingSession::~LiveProfilingSession() {
  delete _sessionConfig.load();
  for (SessionConfig* config : _retiredConfigs) {
    delete config;
  }
}

// The test and the creation take no lock, so the first call has to be over before a second thread
// can make one.
LiveProfilingSession* LiveProfilingSession::getInstance() {
  if (LiveProfiling::liveProfilingSession == nullptr) {
    LiveProfiling::liveProfilingSession = new LiveProfilingSession();
  }
  return LiveProfiling::liveProfilingSession;
}

// Takes a mask, so one call can enter several monitors in table order. With the values 8, 4, 1, 2
// for the rows, mask 5 enters the thread monitor (4) and then the class monitor (1). A slot whose
// monitor does not exist yet is skipped. Pass the same mask to exitMonitor.
void LiveProfilingSession::enterMonitor(InternalMonitor monitors, JNIEnv* env) {
  if (LiveProfiling::shuttingDown) {
    return;
  }
  if (g_useNativeMonitors) {
    JVMPI_Interface* jvmpi = g_profilingInterface;
    if (jvmpi == nullptr) {
      return;  // before start-up there is nothing to lock, and no other thread
    }
    for (const MonitorSlot& slot : MONITORS) {
      if ((monitors & slot.bit) != 0 && *slot.raw != nullptr) {
        jvmpi->RawMonitorEnter(*slot.raw);
      }
    }
    return;
  }
  if (env == nullptr && (env = LiveProfiling::currentEnv()) == nullptr) {
    return;
  }
  for (const MonitorSlot& slot : MONITORS) {
    // A failed enter is only printed; the loop goes on with the remaining slots and the caller is
    // not told.
    if ((monitors & slot.bit) != 0 && *slot.object != nullptr &&
        env->MonitorEnter(*slot.object) != JNI_OK) {
      printf("%s\n", slot.enterError);
      fflush(stdout);
    }
  }
}

void LiveProfilingSession::exitMonitor(InternalMonitor monitors, JNIEnv* env,
                                       bool forceObjectMonitors) {
  // After this flag is set nothing is unlocked any more, so a thread must leave its monitors
  // before setting it. The shut-down handler does so with the thread monitor.
  if (LiveProfiling::shuttingDown) {
    return;
  }
  // forceObjectMonitors skips the raw branch, so the Java objects are released even while raw
  // monitors are in use.
  if (g_useNativeMonitors && !forceObjectMonitors) {
    JVMPI_Interface* jvmpi = g_profilingInterface;
    if (jvmpi == nullptr) {
      return;
    }
    // Walks the table backwards so that raw monitors are left in the reverse of the entering
    // order: mask 5 leaves 1, then 4.
    for (int i = MONITOR_COUNT - 1; i >= 0; --i) {
      const MonitorSlot& slot = MONITORS[i];
      if ((monitors & slot.bit) != 0 && *slot.raw != nullptr) {
        jvmpi->RawMonitorExit(*slot.raw);
      }
    }
    return;
  }
  if (env == nullptr && (env = LiveProfiling::currentEnv()) == nullptr) {
    return;
  }
  for (const MonitorSlot& slot : MONITORS) {
    if ((monitors & slot.bit) != 0 && *slot.object != nullptr &&
        env->MonitorExit(*slot.object) != JNI_OK) {
      // MonitorExit throws when the thread does not own the object; clearing that lets the loop go
      // on to the next slot.
      env->ExceptionClear();
    }
  }
}

int LiveProfilingSession::getAllocTreeRecordingType() {
  return getSessionConfig()->allocTreeRecordingType;
}

long long LiveProfilingSession::getVmIdentifier(JNIEnv* env) {
  if (env == nullptr) {
    return 0;
  }
  // Comes before the read because the class and field handles used below are LiveProfiling's
  // cached references.
  LiveProfiling::initReferencesSession(env);
  return env->GetStaticLongField(LiveProfiling::agentClassSession,
                                 LiveProfiling::vmIdentifierField);
}

bool LiveProfilingSession::isAllUrls() { return getSessionConfig()->allUrls; }

int LiveProfilingSession::getCallTreeCollectionMethod() {
  return getSessionConfig()->instrumentationType;
}

int LiveProfilingSession::getExceptionalCap() {
  const int cap = getSessionConfig()->exceptionalCap;
  // Smaller values, zero and negative ones included, become 3: 2 gives 3, while 10 stays 10.
  return cap < 3 ? 3 : cap;
}

int LiveProfilingSession::getExceptionalTimeType() {
  return getSessionConfig()->exceptionalTimeType;
}

// Fill the configuration completely before passing it in, because other threads can read it as
// soon as the exchange is done; the release side pairs with the acquire load in getSessionConfig.
// The retired list has no lock of its own, so calls must not overlap.
SessionConfig* LiveProfilingSession::setSessionConfig(SessionConfig* config) {
  SessionConfig* previous = _sessionConfig.exchange(config, std::memory_order_acq_rel);
  // Setting the current pointer again must neither remove its temporary file nor put it on the
  // list of objects to delete.
  if (previous != nullptr && previous != config) {
    previous->deleteTempFile();
    _retiredConfigs.push_back(previous);
  }
  return previous;
}

void LiveProfilingSession::setOptions(const char* options, JNIEnv* env) {
  AgentOptions::apply(this, options, env);
}

// The null test comes first because an agent monitor that was not created is null too and would
// otherwise match a null handle.
bool LiveProfilingSession::isMyMonitor(JVMPI_RawMonitor monitor) {
  return monitor != nullptr &&
         (monitor == LiveProfiling::_classMonitor || monitor == LiveProfiling::_heapMonitor ||
          monitor == LiveProfiling::_threadMonitor || monitor == LiveProfiling::_sleepMonitor ||
          monitor == LiveProfiling::_deadThreadsMonitor);
}

void LiveProfilingSession::sleep(int ms, JNIEnv* env) {
  if (ms < 0) {
    return;
  }
  JVMPI_Interface* jvmpi = g_profilingInterface;
  JVMPI_RawMonitor monitor = LiveProfiling::_sleepMonitor;
  if (jvmpi != nullptr && monitor != nullptr) {
    // The monitor must be owned to wait on it; the wait gives it up meanwhile, so several threads
    // can sleep at once.
    jvmpi->RawMonitorEnter(monitor);
    if (ms != 0) {
      jvmpi->RawMonitorWait(monitor, static_cast<jlong>(ms));
    } else {
      // Clears what an earlier wakeup() left behind, so only a call made after this point ends the
      // wait.
      LiveProfiling::shouldWakeup = false;
      while (!LiveProfiling::shouldWakeup) {
        jvmpi->RawMonitorWait(monitor, static_cast<jlong>(WAKEUP_STEP_MS));
      }
    }
    jvmpi->RawMonitorExit(monitor);
    return;
  }
  if (env == nullptr) {
    // The lookup may still find no environment; sleepWithoutJvmpi then takes the native sleep.
    env = LiveProfiling::currentEnv();
  }
  if (ms != 0) {
    sleepWithoutJvmpi(env, ms);
    return;
  }
  LiveProfiling::shouldWakeup = false;
  while (!LiveProfiling::shouldWakeup) {
    sleepWithoutJvmpi(env, WAKEUP_STEP_MS);
  }
}

// Only sets a flag and notifies no monitor, so the sleeper notices at the end of its current step:
// a call 450 ms into the sleep ends it at about 600 ms. The clean-up runs first, so it is finished
// before the sleeping thread moves on.
void LiveProfilingSession::wakeup() {
  if (LiveProfiling::waitsForDisconnect) {
    LiveProfiling::cleanup();
  }
  LiveProfiling::shouldWakeup = true;
}

int LiveProfilingSession::getConnectionStatus() const {
  // Held across getStatus() too, so replaceCommunicator cannot hand the old communicator back to
  // its caller while it is still being asked here.
  std::lock_guard<std::mutex> lock(_communicatorLock);
  return _communicator != nullptr ? _communicator->getStatus() : Communicator::STATUS_WAITING;
}

Communicator* LiveProfilingSession::replaceCommunicator(Communicator* next) {
  std::lock_guard<std::mutex> lock(_communicatorLock);
  Communicator* previous = _communicator;
  _communicator = next;
  return previous;
}

// The cast is unchecked, here and in the four getters below: the installed part must really be of
// the live class. A null part stays null, so callers test the result.
LiveCpuProfilingSession* LiveProfilingSession::getLiveCpuProfilingSession() const {
  return static_cast<LiveCpuProfilingSession*>(_cpuProfilingSession);
}

LiveHeapProfilingSession* LiveProfilingSession::getLiveHeapProfilingSession() const {
  return static_cast<LiveHeapProfilingSession*>(_heapProfilingSession);
}

LiveClassProfilingSession* LiveProfilingSession::getLiveClassProfilingSession() const {
  return static_cast<LiveClassProfilingSession*>(_classProfilingSession);
}

LiveSamplerSession* LiveProfilingSession::getLiveSamplerSession() const {
  return static_cast<LiveSamplerSession*>(_samplerSession);
}

LiveHeapdump* LiveProfilingSession::getLiveHeapdump() const {
  return static_cast<LiveHeapdump*>(_heapdump);
}

// The session's start-ups (with JVMPI and from the Java half), the
// switching of the method events and the applying of a configuration.
#include <stdlib.h>

#include "shared/AgentOptions.h"
#include "shared/AgentSwitches.h"
#include "shared/EventHandler.h"
#include "shared/JniUtil.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCommunicator.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveHeapdumpHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "shared/MessageUtil.h"
#include "shared/SessionConfig.h"

namespace {

const char* const INFO_STRING = "1.4";
const int JAVA_HALF_SAMPLER_PERIOD_MS = 100;
const int JAVA_HALF_MONITOR_COUNT = 4;

// The raw monitors in creation order; each is made only when absent, so a
// second JVMPI start-up keeps the handles the agent already uses.
struct RawMonitorSlot {
  // The slot points at the static field itself, so the loop in createRawMonitors can both test for
  // an existing monitor and store the new one in place.
  JVMPI_RawMonitor* handle;
  const char* name;
};
const RawMonitorSlot RAW_MONITORS[] = {
    {&LiveProfiling::_heapMonitor, "_kelmorant_heap"},
    {&LiveProfiling::_classMonitor, "_kelmorant_class"},
    {&LiveProfiling::_threadMonitor, "_kelmorant_thread"},
    {&LiveProfiling::_sleepMonitor, "_kelmorant_sleep"},
    {&LiveProfiling::_deadThreadsMonitor, "_kelmorant_dead_threads"},
    // The snapshot monitor bears the dead-threads monitor's name.
    {&LiveProfiling::_snapshotMonitor, "_kelmorant_dead_threads"},
};

void createRawMonitors(JVMPI_Interface* jvmpi) {
  for (const RawMonitorSlot& slot : RAW_MONITORS) {
    if (*slot.handle == nullptr) {
      *slot.handle = jvmpi->RawMonitorCreate(const_cast<char*>(slot.name));
    }
  }
}

// Global references to the first four elements, or false when one is missing.
bool bindMonitorObjects(JNIEnv* env, jobjectArray monitors) {
  // An array that is null or has fewer than four elements is refused before a reference is made. A
  // longer one is accepted and its extra elements are ignored.
  if (monitors == nullptr || env->GetArrayLength(monitors) < JAVA_HALF_MONITOR_COUNT) {
    return false;
  }
  // The position in the array decides the role: 0 is heap, 1 is class, 2 is thread and 3 is dead
  // threads. The Java caller has to keep this order, as nothing here can detect a swap.
  jobject* targets[JAVA_HALF_MONITOR_COUNT] = {
      &LiveProfiling::_heapMonitorObject, &LiveProfiling::_classMonitorObject,
      &LiveProfiling::_threadMonitorObject, &LiveProfiling::_deadThreadsMonitorObject};
  jobject locals[JAVA_HALF_MONITOR_COUNT];
  bool complete = true;
  // All four elements are fetched before one global reference is made. With {a, b, null, d},
  // complete turns false at index 2 and the static fields keep their previous values.
  for (int i = 0; i < JAVA_HALF_MONITOR_COUNT; ++i) {
    locals[i] = env->GetObjectArrayElement(monitors, i);
    complete = complete && locals[i] != nullptr;
  }
  // A fetch may have left a Java exception pending, and most JNI calls are not allowed in that
  // state, so it is cleared before the references are created.
  JniUtil::clearException(env);
  for (int i = 0; i < JAVA_HALF_MONITOR_COUNT; ++i) {
    if (complete) {
      *targets[i] = env->NewGlobalRef(locals[i]);
    }
    if (locals[i] != nullptr) {
      env->DeleteLocalRef(locals[i]);
    }
  }
  return complete;
}

}  // namespace

// Start-up with JVMPI. With existing set, the configuration, the sub-sessions and the communicator
// of the earlier start-up stay as they are; the interface, absent monitors, the info string and
// the events are still set up again.
void LiveProfilingSession::init(JavaVM* vm, char* options, bool attach, bool existing) {
  g_attach = attach;
  if (attach) {
    // On an attach the VM is already running, so the flag is set here rather than left to an event
    // that marks the end of VM start-up.
    g_vmInitialized = true;
    LiveProfiling::configAtStartup = false;
  } else if (!AgentOptions::arrayAllocationsRefused) {
    g_arrayAllocations = true;
  }
  LiveProfiling::javaVM = vm;
  if (!existing) {
    setSessionConfig(new SessionConfig());
    MessageUtil::message("Protocol version %d", PROTOCOL_VERSION);
  }
  MessageUtil::message("Using JVMPI");
  // This has to succeed before createRawMonitors, which calls through g_profilingInterface.
  // Without JVMPI the whole process ends with exit code 1.
  if (!LiveProfiling::initializeInterface(vm)) {
    MessageUtil::message(
        "The Java Virtual Machine Profiling Interface (JVMPI) is not present. Exiting.");
    exit(1);
  }
  createRawMonitors(g_profilingInterface);
  setInfoString2(INFO_STRING);
  MessageUtil::message("64-bit library");
  if (!existing) {
    _classProfilingSession = new LiveClassProfilingSession(this, nullptr);
    // The options are applied before the communicator is built, because its constructor is handed
    // _port as it stands after this call.
    setOptions(options, nullptr);
    replaceCommunicator(new LiveCommunicator(this, _port));
    _heapProfilingSession = new LiveHeapProfilingSession(this);
    _cpuProfilingSession = new LiveCpuProfilingSession(this);
    LiveHeapdump* heapdump = new LiveHeapdump(this);
    _heapdump = heapdump;
    LiveHeapdumpHelper::liveHeapdump = heapdump;
  }
  // Events are switched on only after the sub-sessions and the heap dump part have been created,
  // since events can arrive from here on.
  if (!EventHandler::enableEvents(nullptr, false)) {
    MessageUtil::message("Error enabling events. Aborting.");
    abort();
  }
  if (existing) {
    g_firstConfigUpdate = false;
  }
  MessageUtil::message("Native library initialized");
  MessageUtil::message("If output stops here, please remove -Xdebug from the command line");
}

// Start-up from the Java half, which works without JVMPI and locks on Java objects instead of raw
// monitors. Unusable monitors make it return false before the configuration or a sub-session is
// created.
bool LiveProfilingSession::init(JNIEnv* env, char* options, jobjectArray monitors) {
  MessageUtil::message("Initializing Vedrask");
  if (!bindMonitorObjects(env, monitors)) {
    MessageUtil::message("ERROR: Four monitor objects are required. The agent is not started.");
    return false;
  }
  g_useNativeMonitors = false;
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) == JNI_OK) {
    LiveProfiling::javaVM = vm;
  }
  setSessionConfig(new SessionConfig());
  _classProfilingSession = new LiveClassProfilingSession(this, env);
  _cpuProfilingSession = new LiveCpuProfilingSession(this);
  // javaCommThreadEnter gives a listen port of 0 its own treatment: it ends its loop after a round
  // without frames and skips the final closing of a listen socket.
  _port = 0;
  replaceCommunicator(new LiveCommunicator(this, 0));
  _heapProfilingSession = new LiveHeapProfilingSession(this);
  // Because the sampler part exists before initParameters runs, that method creates no second one
  // and starts no native sampler thread. It does replace the 100 ms given here with the configured
  // samplingFrequency.
  LiveSamplerSession* sampler = new LiveSamplerSession(this, JAVA_HALF_SAMPLER_PERIOD_MS);
  LiveSamplerHelper::liveSamplerSession = sampler;
  _samplerSession = sampler;
  LiveHeapdump* heapdump = new LiveHeapdump(this);
  _heapdump = heapdump;
  LiveHeapdumpHelper::liveHeapdump = heapdump;
  // On this path no native communication thread exists to raise the flag. Left false, it would
  // keep javaCommThreadEnter polling for a hand-over in its normal waiting mode.
  LiveProfiling::javaCommThreadShouldEnter = true;
  // A null interface is what makes enableCpuEvents and disableCpuEvents return true without a
  // JVMPI call, so it must be set before initParameters below.
  g_profilingInterface = nullptr;
  g_vedraskRecording = true;
  setOptions(options, env);
  getSessionConfig()->_xmlAvailable = true;
  initParameters(env);
  return true;
}

// Method events are needed for collection method 2 alone. For another method, or without JVMPI,
// there is nothing to enable and the result is true, so false means that JVMPI refused an event.
bool LiveProfilingSession::enableCpuEvents() {
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (getCallTreeCollectionMethod() != 2 || jvmpi == nullptr) {
    return true;
  }
  // The ENTRY2 event also carries the object the method is called on, which is how a concrete
  // subclass can be told from the class that declares the method.
  const jint entry =
      getSessionConfig()->showSubclassMethods ? JVMPI_EVENT_METHOD_ENTRY2 : JVMPI_EVENT_METHOD_ENTRY;
  const bool enabled = jvmpi->EnableEvent(entry, nullptr) == JVMPI_SUCCESS &&
                       jvmpi->EnableEvent(JVMPI_EVENT_METHOD_EXIT, nullptr) == JVMPI_SUCCESS;
  if (!enabled) {
    MessageUtil::message("ERROR: Could not enable method events.");
  }
  return enabled;
}

bool LiveProfilingSession::disableCpuEvents() {
  // The flag is set even without JVMPI, so that a later initParameters does not switch the method
  // events on again.
  getSessionConfig()->disableCPUProfiling = true;
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi == nullptr) {
    return true;
  }
  // Both entry kinds are switched off because showSubclassMethods may have changed since
  // enableCpuEvents chose between them; initParameters itself clears it for methods 1 and 3.
  for (jint event : {JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_METHOD_ENTRY2, JVMPI_EVENT_METHOD_EXIT}) {
    if (jvmpi->DisableEvent(event, nullptr) != JVMPI_SUCCESS) {
      return false;
    }
  }
  return true;
}

// Applies the current configuration to the sub-sessions and logs it. It can run again on a live
// session: an existing sampler part is kept and merely gets the new period.
void LiveProfilingSession::initParameters(JNIEnv* env) {
  SessionConfig* config = getSessionConfig();
  if (LiveHeapProfilingSession* heap = getLiveHeapProfilingSession()) {
    heap->setChrono(config->chronoHeap);
  }
  // This runs before the switch clears showSubclassMethods, yet loses nothing: the clearing
  // happens for methods 1 and 3, for which enableCpuEvents does nothing.
  if (!config->disableCPUProfiling) {
    enableCpuEvents();
  }
  switch (getCallTreeCollectionMethod()) {
    case 1:
      MessageUtil::message("Using dynamic instrumentation");
      config->showSubclassMethods = false;
      break;
    case 3:
      MessageUtil::message("Using sampling (%d ms)", config->samplingFrequency);
      config->showSubclassMethods = false;
      break;
    case 2:
      MessageUtil::message("Using full instrumentation");
      if (config->showSubclassMethods) {
        MessageUtil::message("Recording concrete subclasses");
      }
      break;
    // Any other value switches on neither method events nor entry and exit
    // calls nor stack samples; the value stays, as the front end reads it back.
    case 0:
      MessageUtil::message("No call-tree collection method configured: no call trees are recorded.");
      break;
    default:
      MessageUtil::message("Unknown call-tree collection method %d: no call trees are recorded.",
                           getCallTreeCollectionMethod());
      break;
  }
  MessageUtil::message(config->timeType == 1 ? "Time measurement: elapsed time"
                                             : "Time measurement: estimated cpu time");
  MessageUtil::message(config->disableCPUProfiling ? "CPU profiling disabled"
                                                   : "CPU profiling enabled");
  if (config->_sessionParsed && _samplerSession == nullptr) {
    LiveSamplerSession* sampler = new LiveSamplerSession(this, config->samplingFrequency);
    LiveSamplerHelper::liveSamplerSession = sampler;
    _samplerSession = sampler;
    // The thread may start at once and runSampler asserts that a sampler session is there, so
    // _samplerSession must be assigned before this call.
    if (g_profilingInterface != nullptr) {
      LiveProfiling::initSampler(env);
    }
    _state = 2;
  }
  if (LiveSamplerSession* sampler = getLiveSamplerSession()) {
    sampler->setPeriod(config->samplingFrequency);
  }
}

// The live CPU part: its lifecycle, the recorders of the VM's threads, the
// method and thread events of full instrumentation, the agent's main thread
// and the CPU recording switch.
#include "shared/LiveCpuProfilingSession.h"

#include <string.h>

#include "shared/ClassData.h"
#include "shared/Communicator.h"
#include "shared/Counter.h"
#include "shared/DataReader.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"
#include "shared/ThreadDesc.h"

namespace {

// Keeps a recorder for each thread and feeds it from the VM's events. handleThreadStart puts a
// recorder in the thread list and in thread-local storage; the method events find it again through
// getThreadManager, resolve the method ID to a record and pass entry or exit on. setCpuRecord
// switches the recorders or the sampler together with the Java half, in an order that matters. The
// thread monitor guards the list. The recorder kept for "main" stays outside the list until that
// thread starts, so several loops treat it separately.
const int DYNAMIC_INSTRUMENTATION = 1;
const int SAMPLING = 3;
const int SET_CAPACITY = 11;
const float LOAD_FACTOR = 0.75f;
const char* const MAIN_THREAD_NAME = "main";

// The unchecked cast holds because the code here adds only LiveThreadManager objects to the thread
// list.
LiveThreadManager* recorderOf(ThreadManager* thread) { return static_cast<LiveThreadManager*>(thread); }

bool isArrayType(const ClassData* classData) { return classData->heapType >= 3 && classData->heapType <= 11; }

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

LiveCpuProfilingSession::LiveCpuProfilingSession(ProfilingSession* session)
    : CpuProfilingSession(session),
      _callOverhead(0),
      _calibrationStart(0),
      _calibrationEnv(nullptr),
      _defaultThreadManager(nullptr),
      _defaultInList(false),
      _autoTunedMethods(SET_CAPACITY, LOAD_FACTOR) {
  LiveCpuProfilingHelper::liveCpuProfilingSession = this;
  // Its null handle means that "main" has not started; getThreadManager and handleThreadStart both
  // test for that.
  _defaultThreadManager = new LiveThreadManager(liveSession(), nullptr, nullptr);
  _collectionMethod = session->getCallTreeCollectionMethod();
  LiveCpuProfilingHelper::instrumentationRecord = _collectionMethod != SAMPLING;
}

LiveCpuProfilingSession::~LiveCpuProfilingSession() {
  for (ThreadManager* thread : _threadManagers) delete recorderOf(thread);
  _threadManagers.clear();
  // Once in the list it was deleted by the loop above, so a second delete must be avoided.
  if (!_defaultInList) delete _defaultThreadManager;
  // The recorders in this map were also added to the thread list, so its pointers are stale by
  // now.
  LiveCpuProfilingHelper::s_threadManagers->clear();
  if (LiveCpuProfilingHelper::liveCpuProfilingSession == this) LiveCpuProfilingHelper::liveCpuProfilingSession = nullptr;
}

LiveProfilingSession* LiveCpuProfilingSession::liveSession() const {
  // The live part is only ever built on the running agent's session.
  return static_cast<LiveProfilingSession*>(_session);
}

// Tries the cheapest source first: thread-local storage, then the list, then the recorder kept for
// "main". Without JVMPI the two flags have no effect and the answer is never null.
LiveThreadManager* LiveCpuProfilingSession::getThreadManager(JNIEnv* thread, bool orDefault, bool noStore) {
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi == nullptr) {
    // Without JVMPI a thread is met first by its own call.
    _session->enterMonitor(THREAD_MONITOR, nullptr);
    // Look-up and insertion happen under one hold of the monitor, so two calls for the same thread
    // cannot each make a recorder.
    LiveThreadManager* manager = LiveCpuProfilingHelper::s_threadManagers->get(thread);
    if (manager == nullptr) {
      manager = new LiveThreadManager(liveSession(), thread, nullptr);
      // setRecordTimes reaches only recorders that already exist, so a new one has to copy the
      // current switches.
      manager->setInstrumentationRecord(LiveCpuProfilingHelper::instrumentationRecord);
      manager->setStatisticsRecord(LiveCpuProfilingHelper::recordMethodStatistics);
      LiveCpuProfilingHelper::s_threadManagers->put(thread, manager);
      addThreadManager(manager);
    }
    _session->exitMonitor(THREAD_MONITOR, nullptr);
    return manager;
  }
  if (!noStore && _defaultThreadManager->getThreadHandle() != nullptr && jvmpi->GetThreadLocalStorage != nullptr) {
    if (void* stored = jvmpi->GetThreadLocalStorage(thread)) return static_cast<LiveThreadManager*>(stored);
  }
  LiveThreadManager* found = nullptr;
  // Thread starts append to the list meanwhile.
  _session->enterMonitor(THREAD_MONITOR, nullptr);
  for (ThreadManager* record : _threadManagers) {
    LiveThreadManager* candidate = recorderOf(record);
    // Ended threads keep their recorders in the list, and the VM may give a later thread the same
    // environment address, so a matching handle alone is not enough.
    if (!candidate->getIsDead() && candidate->getThreadHandle() == thread) {
      found = candidate;
      break;
    }
  }
  _session->exitMonitor(THREAD_MONITOR, nullptr);
  // The fallback returns before the store below, so an unknown thread is not tied to the recorder
  // of "main" and is searched for again next time.
  if (found == nullptr) return orDefault ? _defaultThreadManager : nullptr;
  if (!noStore && jvmpi->SetThreadLocalStorage != nullptr) jvmpi->SetThreadLocalStorage(thread, found);
  return found;
}

void LiveCpuProfilingSession::handleThreadStart(JVMPI_Event* event) {
  // The event's env_id can be the thread that spawned the new one, so the ID in the thread_start
  // part takes precedence.
  JNIEnv* env = event->u.thread_start.thread_env_id != nullptr ? event->u.thread_start.thread_env_id : event->env_id;
  const char* name = event->u.thread_start.thread_name != nullptr ? event->u.thread_start.thread_name : "";
  const char* group = event->u.thread_start.group_name != nullptr ? event->u.thread_start.group_name : "";
  _session->enterMonitor(THREAD_MONITOR, nullptr);
  LiveThreadManager* manager;
  // Only the first thread named "main" takes the prepared recorder; a later one of that name gets
  // its own.
  if (!_defaultInList && _defaultThreadManager->getThreadHandle() == nullptr && strcmp(name, MAIN_THREAD_NAME) == 0) {
    manager = _defaultThreadManager;
    // Setting the handle also opens the thread-local storage path in getThreadManager. The flag on
    // the next line passes ownership to the list.
    manager->setThreadHandle(env, env);
    _defaultInList = true;
  } else {
    manager = new LiveThreadManager(liveSession(), env, env);
  }
  addThreadManager(manager);
  JVMPI_Interface* jvmpi = g_profilingInterface;
  if (jvmpi != nullptr && jvmpi->SetThreadLocalStorage != nullptr) jvmpi->SetThreadLocalStorage(env, manager);
  LiveCpuProfilingHelper::prepareThread(nullptr, nullptr, manager, name, group);
  _session->exitMonitor(THREAD_MONITOR, nullptr);
}

void LiveCpuProfilingSession::handleThreadEnd(JVMPI_Event* event) {
  JNIEnv* env = event->env_id;
  // The look-up may answer the recorder kept for "main", which is why the handle is compared below
  // before anything is changed.
  LiveThreadManager* manager = getThreadManager(env, true, false);
  // A thread the agent never saw start has no recorder of its own: the one
  // it was booked on stands for "main".
  if (manager == nullptr || manager->getThreadHandle() != env || manager->getIsDead()) return;
  // The dead check above keeps a repeated end event from lowering the count twice.
  --LiveCpuProfilingHelper::numThreadsAlive;
  if (ThreadDesc* desc = manager->getThreadDesc()) desc->setThreadEndTime(Counter::getUsec());
  manager->setIsDead(nullptr);
}

void LiveCpuProfilingSession::handleMethodEntry(JVMPI_Event* event) {
  LiveThreadManager* manager = getThreadManager(event->env_id, true, false);
  if (manager == nullptr || manager->getIgnored()) return;
  LiveClassProfilingSession* classes = liveSession()->getLiveClassProfilingSession();
  if (classes == nullptr) return;
  MethodDesc* method = classes->getMethodDesc(event->u.method.method_id, event->env_id, true);
  // The event carries no line number, so 0 is passed.
  manager->methodEntry(nullptr, method, 0, static_cast<int>(_callOverhead), true, true);
}

void LiveCpuProfilingSession::handleMethodEntry2(JVMPI_Event* event) {
  LiveThreadManager* manager = getThreadManager(event->env_id, true, false);
  if (manager == nullptr || manager->getIgnored()) return;
  LiveClassProfilingSession* classes = liveSession()->getLiveClassProfilingSession();
  if (classes == nullptr) return;
  MethodDesc* method = classes->getMethodDesc(event->u.method_entry2.method_id, event->env_id, true);
  LiveHeapProfilingSession* heap = liveSession()->getLiveHeapProfilingSession();
  jobjectID receiver = event->u.method_entry2.obj_id;
  // A static method has no receiver and keeps its declared record. For an inherited method, say
  // Animal.eat called on a Dog, the record is swapped for the one belonging to Dog.
  if (method != nullptr && receiver != nullptr && heap != nullptr) {
    ClassData* concrete = heap->getObjectClass(receiver);
    // Arrays have no methods of their own beyond those of Object, so the declared record stays.
    if (concrete != nullptr && !isArrayType(concrete)) {
      method = method->getMethodDescForSpecificClassData(concrete, _session);
    }
  }
  manager->methodEntry(nullptr, method, 0, static_cast<int>(_callOverhead), true, true);
}

void LiveCpuProfilingSession::handleMethodExit(JVMPI_Event* event) {
  LiveThreadManager* manager = getThreadManager(event->env_id, true, false);
  if (manager == nullptr || manager->getIgnored()) return;
  LiveClassProfilingSession* classes = liveSession()->getLiveClassProfilingSession();
  if (classes == nullptr) return;
  // An unresolved method has to return before showSubclassMethods sets the pointer to null on
  // purpose; afterwards the two cases could not be told apart.
  MethodDesc* method = classes->getMethodDesc(event->u.method.method_id, event->env_id, true);
  // The entry of a method that could not be resolved was dropped; its exit
  // must not take the caller's frame.
  if (method == nullptr) return;
  // With concrete subclasses the entry may have recorded the receiver
  // class's copy of the record: the exit leaves whatever is on top.
  const SessionConfig* config = liveSession()->getSessionConfig();
  if (config != nullptr && config->showSubclassMethods) method = nullptr;
  manager->methodExit(nullptr, method, static_cast<int>(_callOverhead), true);
}

void LiveCpuProfilingSession::agentMainThreadStarted(JNIEnv* env) {
  // If the recorder kept for "main" belongs to another thread, or to none yet, it does not stand
  // for the application's thread and is silenced.
  if (_defaultThreadManager->getThreadHandle() != env) _defaultThreadManager->setIgnored(true, env, false);
  // Asked without the fallback, as otherwise the recorder just ignored could be marked as the main
  // thread.
  LiveThreadManager* manager = getThreadManager(env, false, false);
  if (manager == nullptr) return;
  manager->setAgentMainThread();
  if (ThreadDesc* desc = manager->getThreadDesc()) _session->updateVmStartTime(desc->getThreadStartTime(), true);
}

void LiveCpuProfilingSession::handleCmdSetRecordCpu(DataReader* reader) {
  Communicator* communicator = _session->getCommunicator();
  JNIEnv* env = communicator != nullptr ? communicator->getEnv() : nullptr;
  const bool record = reader->readByte(0) != 0;
  // Runs before cpuRecording changes and only on the step from off to on; a repeated "on" must not
  // wipe the probe data being recorded.
  if (record && !LiveCpuProfilingHelper::cpuRecording) LiveCpuProfilingHelper::resetProbeHandler(env);
  LiveCpuProfilingHelper::readTracking(reader, env);
  // A repeated "on" still delivers its tracking values above but keeps the recorded data.
  // Switching off goes through even when recording is already off.
  if (!(LiveCpuProfilingHelper::cpuRecording && record)) setCpuRecord(record, true, env);
}

// Holds both monitors throughout, while reset and initCallTreeRecord enter them again, so this
// relies on the monitors being re-entrant.
void LiveCpuProfilingSession::setCpuRecord(bool on, bool reset, JNIEnv* env) {
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  LiveCpuProfilingHelper::cpuRecording = on;
  if (on) {
    LiveCpuProfilingHelper::newCpuData = true;
    _noCpuData = false;
    // Reached only when switching on, so the reset flag has no effect on switching off and the
    // recorded data stays available.
    if (reset) this->reset(env, nullptr);
  }
  // Read before the Java half is told anything, because initCallTreeRecord needs the state from
  // before the switch.
  const bool wasCallTreeRecording = LiveProfiling::isCallTreeRecording(env);
  // Switching off, the Java half goes first, so that initCallTreeRecord sees whether call trees
  // are still being recorded for another reason.
  if (!on) LiveProfiling::setJavaCpuRecording(env, false);
  // Refreshed before setRecordTimes, which uses it to choose between the sampler and the
  // recorders.
  _collectionMethod = _session->getCallTreeCollectionMethod();
  // Switching on, the threads book times before their stacks are marked for
  // a rebuild: a thread that rebuilt its frames in between would never count
  // them, as it takes its stack as synchronised from then on.
  if (on) setRecordTimes(true);
  initCallTreeRecord(on, wasCallTreeRecording, env);
  if (on) LiveProfiling::setJavaCpuRecording(env, true);
  if (!on) setRecordTimes(false);
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
}

// Expects the caller to hold the thread monitor, since it walks the list without taking it. In
// sampling mode the recorders' own switches are left alone.
void LiveCpuProfilingSession::setRecordTimes(bool on) {
  if (_collectionMethod == SAMPLING) {
    if (LiveSamplerSession* sampler = liveSession()->getLiveSamplerSession()) sampler->setRecordTimes(on);
  } else {
    for (ThreadManager* thread : _threadManagers) recorderOf(thread)->setInstrumentationRecord(on);
    if (!_defaultInList) _defaultThreadManager->setInstrumentationRecord(on);
    // Threads that start later copy this value, so it has to change together with the existing
    // recorders.
    LiveCpuProfilingHelper::instrumentationRecord = on;
  }
}

void LiveCpuProfilingSession::reset(JNIEnv* env, PointerHashSet<LiveThreadManager>*) {
  LiveCpuProfilingHelper::cpuDataReset = true;
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  for (ThreadManager* thread : _threadManagers) thread->clear();
  // Outside the list the loop above does not reach this recorder, yet events of unknown threads
  // may have been booked on it.
  if (!_defaultInList) _defaultThreadManager->clear();
  resetData(env);
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
}

void LiveCpuProfilingSession::initCallTreeRecord(bool on, bool wasCallTreeRecording, JNIEnv* env) {
  if (_session->getCallTreeCollectionMethod() != DYNAMIC_INSTRUMENTATION) return;
  _session->enterMonitor(THREAD_MONITOR, env);
  if (!on) {
    // Frame stacks are dropped only when nothing records call trees any more; otherwise they are
    // still in use.
    if (!LiveProfiling::isCallTreeRecording(env)) {
      for (ThreadManager* thread : _threadManagers) recorderOf(thread)->requestReset();
    }
  } else if (!wasCallTreeRecording) {
    // Makes each thread rebuild its frames from the VM's stack. If call trees were already being
    // recorded, the stacks are current and stay as they are.
    for (ThreadManager* thread : _threadManagers) recorderOf(thread)->callStackSynced = false;
  }
  _session->exitMonitor(THREAD_MONITOR, env);
}

void LiveCpuProfilingSession::acceptSampledStatus() {
  for (ThreadManager* thread : _threadManagers) recorderOf(thread)->acceptSampledStatus = true;
}

void LiveCpuProfilingSession::clearMonitorStates() {
  for (ThreadManager* thread : _threadManagers) recorderOf(thread)->resetMonitorManager();
}

void LiveCpuProfilingSession::ignoreEndedThreads(JNIEnv* env) {
  for (ThreadManager* thread : _threadManagers) {
    LiveThreadManager* recorder = recorderOf(thread);
    // The recorder stays in the list and is only marked, so no pointer held elsewhere becomes
    // invalid.
    if (recorder->getIsDead()) recorder->setIgnored(true, env, true);
  }
}

// Skipped methods make the number unknown in advance, so each entry is announced by a 1 and a 0
// ends the list. Three methods with one proxy among them give 1, ID, 1, ID, 0.
void LiveCpuProfilingSession::writeNewAutoTuneMethods(DataWriter* writer) {
  JNIEnv* env = writer->getJNIEnv();
  _session->enterMonitor(THREAD_MONITOR, env);
  for (MethodDesc* method : _newAutoTuneMethods) {
    const ClassData* classData = method != nullptr ? method->getClassData() : nullptr;
    if (classData == nullptr) continue;
    const char* className = classData->getClassName();
    if (className != nullptr && (startsWith(className, "$Proxy") || startsWith(className, "com.sun.proxy.$Proxy"))) {
      continue;
    }
    writer->writeByte(1);
    writer->writeID(method);
  }
  writer->writeByte(0);
  // Cleared under the same hold of the monitor as the writing, so a method added by another thread
  // cannot be lost unsent. Skipped proxies go too and are not looked at again.
  _newAutoTuneMethods.clear();
  _session->exitMonitor(THREAD_MONITOR, env);
}

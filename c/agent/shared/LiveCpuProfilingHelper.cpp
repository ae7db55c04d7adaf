// Static operations of the live CPU part: new threads' recorders, the
// hidden threads, and the Java references of the recording commands.
#include "shared/LiveCpuProfilingHelper.h"

#include <string.h>
#include <strings.h>

#include "shared/AgentSwitches.h"
#include "shared/Counter.h"
#include "shared/DataReader.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MessageUtil.h"
#include "shared/SessionConfig.h"
#include "shared/ThreadDesc.h"

namespace {

const char* const AGENT_THREAD_PREFIX = "_kelmorant";
// Must match the prefix length, ten characters here. A value of 11 would include the terminator in
// the comparison and match only a thread named exactly like the prefix.
const size_t AGENT_THREAD_PREFIX_LENGTH = 10;
const char* const SYSTEM_GROUP = "system";
const char* const SYSTEM_THREADS[] = {"AWT-Motif", "AWT-Windows", "AWT-Shutdown", "DestroyJavaVM",
                                      "Poller SunPKCS11-Darwin"};
const char* const IBM_THREADS[] = {"MemoryPoolMXBean notification dispatcher"};
const char* const IBM_THREAD_PREFIX = "Attach API";
const char* const JROCKIT_THREADS[] = {"VM JFR Buffer Thread", "attached", "JMAPI event thread", "JFR request timer"};
// The end of the tracking list for the Java agent.
const int END_OF_TRACKING = -1;

// N is deduced from the array, so a name table can grow without a separate count. Matching is
// exact and case-sensitive.
template <size_t N>
bool isOneOf(const char* name, const char* const (&names)[N]) {
  for (const char* candidate : names) {
    if (strcmp(name, candidate) == 0) return true;
  }
  return false;
}

}  // namespace

PointerHashMap<LiveThreadManager, JNIEnv*>* LiveCpuProfilingHelper::s_threadManagers =
    new PointerHashMap<LiveThreadManager, JNIEnv*>(11, 0.75f);

// Returns null while no live session is published, so callers must check the result.
LiveThreadManager* LiveCpuProfilingHelper::createThreadManager(JNIEnv* threadHandle, JNIEnv* secondHandle) {
  LiveProfilingSession* session = LiveProfiling::liveProfilingSession;
  return session != nullptr ? new LiveThreadManager(session, threadHandle, secondHandle) : nullptr;
}

// The agent's own threads are tested first, so showSystemThreads does not reveal them:
// "_Kelmorant-1" stays hidden unless g_showKelmorantThreads is set. A thread in group "system" is
// hidden only while showSystemThreads is false. Null names and groups count as empty.
bool LiveCpuProfilingHelper::isHiddenThread(const char* name, const char* group, bool showSystemThreads) {
  if (name == nullptr) name = "";
  if (group == nullptr) group = "";
  if (!g_showKelmorantThreads && strncasecmp(name, AGENT_THREAD_PREFIX, AGENT_THREAD_PREFIX_LENGTH) == 0) return true;
  if (showSystemThreads) return false;
  if (isOneOf(name, SYSTEM_THREADS) || strcmp(group, SYSTEM_GROUP) == 0) return true;
  if (g_ibm && (strncmp(name, IBM_THREAD_PREFIX, strlen(IBM_THREAD_PREFIX)) == 0 || isOneOf(name, IBM_THREADS))) {
    return true;
  }
  return g_jrockit && isOneOf(name, JROCKIT_THREADS);
}

// Gives a manager its thread description and the current recording settings, then decides whether
// the thread is ignored. The manager must already have its session, which supplies the
// configuration; a missing configuration counts as not showing system threads.
void LiveCpuProfilingHelper::prepareThread(JNIEnv* env, jobject thread, LiveThreadManager* manager, const char* name,
                                           const char* group) {
  const long long start = Counter::getUsec();
  ThreadDesc* desc = new ThreadDesc(manager, name, group, "", start);
  manager->setThreadDesc(desc);
  manager->setInstrumentationRecord(instrumentationRecord);
  manager->setStatisticsRecord(recordMethodStatistics);
  manager->callStackSynced = false;
  // The Java thread id needs a running VM and a thread object; otherwise the description goes
  // without one. The method id is looked up once and reused for later threads.
  if (env != nullptr && thread != nullptr && g_vmInitialized) {
    if (getThreadIdMethod == nullptr) {
      jclass threadClass = env->FindClass("java/lang/Thread");
      if (threadClass != nullptr) {
        getThreadIdMethod = env->GetMethodID(threadClass, "getId", "()J");
        env->DeleteLocalRef(threadClass);
      }
      KELMORANT_ASSERT(getThreadIdMethod != nullptr);
    }
    const jlong id = env->CallLongMethod(thread, getThreadIdMethod);
    // After an exception the returned number is undefined, so it is stored only when the call
    // succeeded.
    if (!JniUtil::clearException(env)) desc->setJavaThreadId(id);
  }
  LiveProfilingSession* session = manager->session;
  const SessionConfig* config = session->getSessionConfig();
  if (isHiddenThread(name, group, config != nullptr && config->showSystemThreads)) {
    // Only threads that are not hidden report their start to the session's VM start time, using
    // the same timestamp as their description.
    manager->setIgnored(true, env, false);
  } else {
    session->updateVmStartTime(start, false);
  }
  // Hidden threads are counted as well.
  ++numThreadsAlive;
}

// Forwards a counted list of integers to the Java agent one call at a time, closed by
// END_OF_TRACKING. For example, count 2 with values 5 and 8 gives setTracking(5), setTracking(8),
// setTracking(-1). With a null environment the values are still consumed from the reader, but
// nothing is forwarded.
void LiveCpuProfilingHelper::readTracking(DataReader* reader, JNIEnv* env) {
  if (env != nullptr && agentClass == nullptr) {
    agentClass = JniUtil::findGlobalClass(env, "com/kelmorant/agent/Agent");
    KELMORANT_ASSERT(agentClass != nullptr);
    trackingMethod = env->GetStaticMethodID(agentClass, "setTracking", "(I)V");
    KELMORANT_ASSERT(trackingMethod != nullptr);
  }
  auto track = [env](int value) {
    if (env == nullptr) return;
    env->CallStaticVoidMethod(agentClass, trackingMethod, static_cast<jint>(value));
    JniUtil::clearException(env);
  };
  // The count is held as a signed int, so a large unsigned value shows up as negative; it is
  // reported and the loop below does not run.
  const int count = reader->readU4(0);
  if (count < 0 && !reader->getError()) {
    MessageUtil::refusal("Tracking value count %d is not valid, ignored.", count);
  }
  // A count beyond the payload ends at the first value that is not there.
  for (int i = 0; i < count && !reader->getError(); ++i) {
    const int value = reader->readU4(0);
    // Checked again after the read so that the result of a failed read is not passed on as a
    // tracking value.
    if (reader->getError()) break;
    track(value);
  }
  // Sent also after an empty, refused or truncated list, so the Java side gets its end mark in
  // each case.
  track(END_OF_TRACKING);
}

void LiveCpuProfilingHelper::initAnnotationRefs(JNIEnv* env) {
  if (annotationHandlerClass != nullptr) return;
  jclass global = JniUtil::findGlobalClass(env, "com/kelmorant/agent/probe/AnnotationHandler");
  KELMORANT_ASSERT(global != nullptr);
  resetMethod = env->GetStaticMethodID(global, "reset", "()V");
  KELMORANT_ASSERT(resetMethod != nullptr);
  setProbeRecordingMethod = env->GetStaticMethodID(global, "setProbeRecording", "(I[B)V");
  KELMORANT_ASSERT(setProbeRecordingMethod != nullptr);
  getProbeRecordingMethod = env->GetStaticMethodID(global, "getProbeRecording", "()[B");
  KELMORANT_ASSERT(getProbeRecordingMethod != nullptr);
  // Assigned last because the check at the top tests only this field: once it is set, the three
  // method ids are known to be bound.
  annotationHandlerClass = global;
}

void LiveCpuProfilingHelper::resetProbeHandler(JNIEnv* env) {
  if (env == nullptr) return;
  initAnnotationRefs(env);
  env->CallStaticVoidMethod(annotationHandlerClass, resetMethod);
  JniUtil::clearException(env);
}

// The reply starts with a status byte: 0 alone when there is no environment or the Java call
// yields nothing, or 1 followed by the raw array bytes. No length is written here, and an empty
// array gives just the 1.
void LiveCpuProfilingHelper::writeProbeRecording(DataWriter* writer) {
  JNIEnv* env = writer->getJNIEnv();
  if (env == nullptr) {
    writer->writeByte(0);
    return;
  }
  initAnnotationRefs(env);
  jbyteArray bytes = static_cast<jbyteArray>(env->CallStaticObjectMethod(annotationHandlerClass,
                                                                         getProbeRecordingMethod));
  if (JniUtil::clearException(env) || bytes == nullptr) {
    if (bytes != nullptr) env->DeleteLocalRef(bytes);
    writer->writeByte(0);
    return;
  }
  const jsize length = env->GetArrayLength(bytes);
  jbyte* data = env->GetByteArrayElements(bytes, nullptr);
  // The status byte waits for this result, because a 1 already written could not be taken back if
  // the elements were unavailable.
  if (data == nullptr) {
    JniUtil::clearException(env);
    writer->writeByte(0);
  } else {
    writer->writeByte(1);
    if (length > 0) writer->writeBuffered(data, length);
    // JNI_ABORT releases the elements without copying them back, which suffices because they were
    // only read.
    env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
  }
  env->DeleteLocalRef(bytes);
}

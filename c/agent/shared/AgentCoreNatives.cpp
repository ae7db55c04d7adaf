/*
 * Carries calls from Java, and from a host that links the library, over to the agent's session,
 * switches and snapshot loader. Entries that need the running session fetch it first and return a
 * neutral result when there is none; only then do they turn Java arguments into C strings. File
 * names travel as plain bytes in both directions, so no character conversion happens to them here.
 * Both bookmark entries end in one helper that holds the thread monitor, and the Java
 * configuration query is built on the plain getConfig near the end. Loading a snapshot creates a
 * session of its own.
 */
#include "shared/AgentCoreNatives.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "shared/AgentSwitches.h"
#include "shared/Counter.h"
#include "shared/JniUtil.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCommunicatorHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/NativeLibraryState.h"
#include "shared/SamplerSession.h"
#include "shared/SessionConfig.h"
#include "shared/SnapshotProfilingSession.h"
#include "shared/WriterHandles.h"
#include "shared/kelmorant.h"

namespace {

// Equals the size of a jlong, so the memcpy in getSnapshotId copies the whole id and reads nothing
// beyond it.
const int SNAPSHOT_ID_BYTES = 8;

// The running session, or null after reporting its absence once.
LiveProfilingSession* sessionOrReport() {
  LiveProfilingSession* session = kelmorant::initializedSession();
  if (session == nullptr) NativeLibraryState::reportNotInitialized();
  return session;
}

// A file name from a byte array: exactly the array's bytes, up to the first
// zero byte if there is one. Empty for a null array.
std::string nameOf(JNIEnv* env, jbyteArray bytes) {
  if (bytes == nullptr) return std::string();
  const jsize length = env->GetArrayLength(bytes);
  // One byte longer than the array and filled with zeros, so the text is terminated even if the
  // array brings no zero byte: the two bytes of "ab" get a buffer of three.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  if (length > 0) env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(buffer.data()));
  // A failed copy ends as an empty name with the exception cleared; the snapshot savers refuse
  // such a name with a message.
  if (JniUtil::clearException(env)) return std::string();
  return std::string(buffer.data());
}

// Returns a local reference, or null with the allocation's exception cleared so that the caller
// may go on with JNI calls. The length comes from the caller and not from a terminator, because
// the script directory's bytes can begin with a zero flag.
jbyteArray newByteArray(JNIEnv* env, const char* bytes, jsize length) {
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) {
    JniUtil::clearException(env);
    return nullptr;
  }
  env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes));
  return array;
}

// Before the first configuration there is no sampler part, and nothing to
// mark.
void addBookmarkAt(LiveProfilingSession* session, JNIEnv* env, const char* text) {
  SamplerSession* sampler = session->getSamplerSession();
  if (sampler == nullptr) return;
  // No path between enter and exit returns early, so each enter is paired with its exit.
  session->enterMonitor(THREAD_MONITOR, env);
  sampler->addBookmark(text);
  session->exitMonitor(THREAD_MONITOR, env);
}

// Stores the value only if the array has that slot: with an array of length 1, slot 0 is filled
// and slot 1 is skipped silently. An exception from the store, such as a wrong element type, is
// cleared before the caller's next JNI call.
void setSlot(JNIEnv* env, jobjectArray out, jsize index, jobject value) {
  if (out == nullptr || env->GetArrayLength(out) <= index) return;
  env->SetObjectArrayElement(out, index, value);
  JniUtil::clearException(env);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kelmorant_agent_Agent_getConfig(JNIEnv* env, jclass cls, jobjectArray out) {
  (void)cls;
  const char* xml = nullptr;
  const char* fileName = nullptr;
  int sessionId = 0;
  // Without a session or configuration the outputs stay null, null and 0, which then go into the
  // slots and the result like any other values.
  getConfig(&xml, &fileName, &sessionId);
  jbyteArray name = nullptr;
  if (fileName != nullptr) name = newByteArray(env, fileName, static_cast<jsize>(strlen(fileName)));
  jstring text = JniUtil::newString(env, xml);
  setSlot(env, out, 0, name);
  setSlot(env, out, 1, text);
  if (name != nullptr) env->DeleteLocalRef(name);
  if (text != nullptr) env->DeleteLocalRef(text);
  return sessionId;
}

JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Agent_hasConfig(JNIEnv* env, jclass cls) {
  (void)env, (void)cls;
  return hasConfig() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_kelmorant_agent_Agent_getPort(JNIEnv* env, jclass cls) {
  (void)env, (void)cls;
  return LiveCommunicatorHelper::getPort();
}

JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Agent_isOffline(JNIEnv* env, jclass cls) {
  (void)env, (void)cls;
  return LiveProfiling::offline ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Agent_isJvmti11(JNIEnv* env, jclass cls) {
  (void)env, (void)cls;
  return g_jvmti11 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jbyteArray JNICALL Java_com_kelmorant_agent_Agent_getScriptDirName(JNIEnv* env, jclass cls) {
  (void)cls;
  bool temporary = false;
  const char* name = getScriptDirName(temporary);
  if (name == nullptr) return nullptr;
  // The flag goes in front, where the reader finds it at a fixed place: a temporary directory
  // "tmp" travels as the four bytes 1, 't', 'm', 'p'. As the flag may be zero, the length below
  // has to come from size() and not from strlen.
  std::string bytes(1, temporary ? '\1' : '\0');
  bytes += name;
  return newByteArray(env, bytes.data(), static_cast<jsize>(bytes.size()));
}

JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_Agent_getCounter(JNIEnv* env, jclass cls) {
  (void)env, (void)cls;
  return static_cast<jlong>(Counter::getUsec());
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_updateVmStartTime0(JNIEnv* env, jclass cls) {
  (void)env, (void)cls;
  LiveProfilingSession* session = sessionOrReport();
  if (session == nullptr) return;
  session->updateVmStartTime(Counter::getUsec(), true);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_addBookmark(JNIEnv* env, jclass cls, jstring text) {
  (void)cls;
  if (kelmorant::initializedSession() == nullptr) {
    NativeLibraryState::reportNotInitialized();
    return;
  }
  char* chars = JniUtil::copyString(env, text);
  addBookmarkAt(kelmorant::initializedSession(), env, chars);
  delete[] chars;
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_writeData(JNIEnv* env, jclass cls, jlong writer,
                                                             jbyteArray data, jint offset, jint length) {
  (void)cls;
  if (data == nullptr || offset < 0 || length < 0) return;
  const jsize size = env->GetArrayLength(data);
  // Summed in 64 bits because two jint values can overflow: offset 2147483647 with length 1 gives
  // 2147483648, larger than any array, and is refused instead of wrapping to a negative number. A
  // range that ends exactly at the array's end passes.
  if (static_cast<int64_t>(offset) + static_cast<int64_t>(length) > static_cast<int64_t>(size)) return;
  jbyte* bytes = env->GetByteArrayElements(data, nullptr);
  if (bytes == nullptr) {
    JniUtil::clearException(env);
    return;
  }
  WriterHandles::append(writer, bytes + offset, length);
  // JNI_ABORT gives the elements back without copying them into the Java array, which this call
  // has no reason to change.
  env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_util_MessageUtil_debugOut0(JNIEnv* env, jclass cls,
                                                                        jstring text) {
  (void)cls;
  char* chars = JniUtil::copyString(env, text);
  if (chars == nullptr) return;
  MessageUtil::debugOut("%s", chars);
  delete[] chars;
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_setInclusiveFilter0(JNIEnv* env, jclass cls,
                                                                                jobjectArray filters) {
  (void)cls;
  LiveProfilingSession* session = sessionOrReport();
  if (session == nullptr) return;
  LiveClassProfilingSession* classes = session->getLiveClassProfilingSession();
  if (classes == nullptr) return;
  std::vector<char*> list;
  // A null array counts as an empty one, so setFilters is still called, with an empty list.
  const jsize count = filters != nullptr ? env->GetArrayLength(filters) : 0;
  for (jsize i = 0; i < count; ++i) {
    jstring element = static_cast<jstring>(env->GetObjectArrayElement(filters, i));
    // Null elements are left out, so the list can be shorter than the array: "a", null, "b" gives
    // two filters.
    if (element == nullptr) continue;
    char* text = JniUtil::copyString(env, element);
    if (text != nullptr) list.push_back(text);
    // Released in each round, because local references otherwise pile up until the native returns,
    // and a long array could exhaust them.
    env->DeleteLocalRef(element);
  }
  classes->setFilters(list, true, env, true);
  for (char* text : list) delete[] text;
}

JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_saveSnapshot0(JNIEnv* env, jclass cls,
                                                                          jbyteArray fileName, jobject o,
                                                                          jboolean flag) {
  (void)cls;
  LiveProfilingSession* session = sessionOrReport();
  if (session == nullptr) return;
  const std::string path = nameOf(env, fileName);
  // A null array, a name that begins with a zero byte and a failed copy all arrive here as an
  // empty path, before the session is asked to write anything.
  if (path.empty()) {
    MessageUtil::message("Could not save snapshot. No file name given.");
    return;
  }
  session->saveSnapshot(path.c_str(), env, o, flag == JNI_TRUE);
}

JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_java_VedraskRecorder_createVedraskSnapshot(
    JNIEnv* env, jclass cls, jbyteArray fileName, jobject o, jboolean savePayloads, jobjectArray payloadNames) {
  (void)cls;
  LiveProfilingSession* session = sessionOrReport();
  if (session == nullptr) return JNI_FALSE;
  const std::string path = nameOf(env, fileName);
  if (path.empty()) {
    MessageUtil::message("Could not save snapshot. No file name given.");
    return JNI_FALSE;
  }
  return session->saveVedraskSnapshot(path.c_str(), env, o, savePayloads == JNI_TRUE, payloadNames)
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_getSnapshotId(JNIEnv* env, jclass cls,
                                                                                   jbyteArray target,
                                                                                   jlong id) {
  (void)cls;
  if (target == nullptr || env->GetArrayLength(target) < SNAPSHOT_ID_BYTES) return 0;
  jbyte bytes[SNAPSHOT_ID_BYTES];
  // Copies the id as it lies in memory: on a little-endian machine the id 1 becomes 1 followed by
  // seven zeros, so a reader has to assume the machine's own order.
  memcpy(bytes, &id, SNAPSHOT_ID_BYTES);
  env->SetByteArrayRegion(target, 0, SNAPSHOT_ID_BYTES, bytes);
  return SNAPSHOT_ID_BYTES;
}

JNIEXPORT jbyte JNICALL Java_com_kelmorant_core_comm_internal_LoadPerformer_loadSnapshot(
    JNIEnv* env, jclass cls, jbyteArray snapshotFileName, jint port, jint mask, jobject o,
    jbyteArray heapDumpFileName) {
  (void)cls;
  const std::string snapshot = nameOf(env, snapshotFileName);
  const std::string heapDump = nameOf(env, heapDumpFileName);
  SnapshotProfilingSession* session = new SnapshotProfilingSession();
  // A missing heap dump array is passed on as null, while an array that yields no name is passed
  // as an empty string, so the loader can tell the two apart.
  const bool served = session->loadSnapshot(snapshot.c_str(), port, mask, env, o,
                                            heapDumpFileName != nullptr ? heapDump.c_str() : nullptr);
  delete session;
  return served ? 1 : 0;
}

}  // extern "C"

// Clears the outputs before anything can fail, so a caller may read them whichever way this
// returns. They are written without a check and must not be null.
JNIEXPORT void getConfig(const char** xml, const char** fileName, int* sessionId) {
  *xml = nullptr;
  *fileName = nullptr;
  *sessionId = 0;
  LiveProfilingSession* session = sessionOrReport();
  if (session == nullptr) return;
  SessionConfig* config = session->getSessionConfig();
  if (config != nullptr) config->getXmlConfig(xml, fileName, sessionId);
}

JNIEXPORT bool hasConfig() { return LiveProfiling::configAtStartup; }

JNIEXPORT char* getScriptDirName(bool& temporary) { return LiveProfiling::getScriptDirName(temporary); }

JNIEXPORT void addBookmark(const char* text) {
  LiveProfilingSession* session = sessionOrReport();
  if (session == nullptr) return;
  // This entry has no JNI environment to offer, so the monitor calls in addBookmarkAt get a null
  // one.
  addBookmarkAt(session, nullptr, text);
}

/*
 * Takes a heap dump by asking the VM for a heap-dump event and rewriting the buffer it delivers
 * into a new temporary file. capture opens the file, writes the header, then repeats the request
 * until handleHeapDump reports a delivery through _delivery and _parseFailed. Both run on the same
 * thread, so those plain fields are not shared between threads. On success the file becomes the
 * current dump; otherwise it is closed and, unless snapshots are kept, removed. doHprofDump
 * instead leaves the dump to the Java half and returns its path.
 */
#include <cstdint>
#include <cstdio>

#include "shared/CallStackTree.h"
#include "shared/FileDataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/JniUtil.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSessionHelper.h"
#include "shared/SessionConfig.h"
#include "shared/TempFile.h"

namespace {

const char* const CHECK_TMP = "Please check your TMP and TMPDIR environment variables.";
const int REQUESTS = 100;
const int REQUEST_PAUSE_MS = 100;

}  // namespace

bool LiveHeapdump::capture(bool optionA, bool optionC, bool primitiveData, bool optionB, JNIEnv* env) {
  auto* session = static_cast<LiveProfilingSession*>(_session);

  forgetDumpFile();
  std::string path;
  FILE* file = TempFile::open("kmh", 0600, "w+b", &path);
  if (file == nullptr) {
    if (path.empty()) {
      MessageUtil::message("Could not get temp file name. %s", CHECK_TMP);
    } else {
      MessageUtil::message("Could not create temp file %s.  %s", path.c_str(), CHECK_TMP);
    }
    return true;
  }
  FileDataWriter writer(env, nullptr, file);
  SessionConfig* config = session->getSessionConfig();
  setDumpFlags(config != nullptr && config->chronoHeap, primitiveData);
  writer.writeU4(8);
  writer.writeByte(_chrono ? 1 : 0);
  writer.writeByte(primitiveData ? 1 : 0);
  writer.writeByte(optionA ? 1 : 0);
  writer.writeByte(optionB ? 1 : 0);
  writer.writeByte(optionC ? 1 : 0);
  // The header names the node of objects without a record, so a reader can recognise it; size -1
  // maps the marker without counting an object.
  writer.writeID(mergeAllocationBacktrace(env, reinterpret_cast<CallStackTree*>(1), -1, true));

  bool failed = !createTempFile();
  if (!failed) {
    JVMPI_HeapDumpArg level{primitiveData ? JVMPI_DUMP_LEVEL_2 : JVMPI_DUMP_LEVEL_1};
    JVMPI_Interface* jvmpi = g_profilingInterface;
    _dumpWriter = &writer;
    _delivery = false;
    _parseFailed = false;
    // The thread and the result fields must be set before the release store, because the handler
    // reads the thread only after it has seen the flag.
    _waitingThread = pthread_self();
    _waiting.store(true, std::memory_order_release);
    // At most 100 requests with 100 ms after each, so about ten seconds of pauses before the
    // capture gives up; a delivery inside RequestEvent skips the pause.
    for (int i = 0; i < REQUESTS && !_delivery; ++i) {
      if (jvmpi != nullptr && jvmpi->RequestEvent != nullptr) jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, &level);
      if (!_delivery) session->sleep(REQUEST_PAUSE_MS, env);
    }
    _waiting.store(false, std::memory_order_release);
    _dumpWriter = nullptr;
    failed = !_delivery || _parseFailed;
  }
  // Flushed first, so that the error check below also sees a failure to write the last buffered
  // bytes.
  writer.flush();
  // Bytes still in stdio's buffer can fail on the way to the disk too.
  const bool writeFailed = writer.getError() || std::fflush(file) != 0;
  std::fclose(file);
  if (writeFailed) {
    MessageUtil::message("Could not write temp file %s. Maybe your disk is full.", path.c_str());
    MessageUtil::message("%s", CHECK_TMP);
  }
  // True is the failure result; only a complete file gets past this point to become the current
  // dump.
  if (failed || writeFailed) {
    _newHeapdump = false;
    if (!ProfilingSessionHelper::isKeepTempSnapshots()) std::remove(path.c_str());
    return true;
  }
  _dumpPath = path;
  _hprof = false;
  _delivered = false;
  _newHeapdump = true;
  _dumpChecksum = writer.getCRC32();
  return false;
}

void LiveHeapdump::handleHeapDump(JVMPI_Event* event) {
  if (!_waiting.load(std::memory_order_acquire) || !pthread_equal(_waitingThread, pthread_self())) return;
  const char* begin = event->u.heap_dump.begin;
  const char* end = event->u.heap_dump.end;
  // A null buffer is no delivery: the capture asks again.
  if (begin == nullptr) return;
  // Set before the rewrite, so a delivered but damaged buffer ends the requests rather than being
  // asked for again.
  _delivery = true;
  auto* session = static_cast<LiveProfilingSession*>(_session);
  JNIEnv* env = event->env_id;
  // The roots' thread look-up takes the thread monitor, which must not come
  // after the class and heap monitors: all three are entered together.
  _session->enterMonitor(THREAD_MONITOR | CLASS_MONITOR | HEAP_MONITOR, env);
  if (end == nullptr || end < begin) {
    MessageUtil::message("ERROR: damaged heap dump at offset %lld.", 0LL);
    _parseFailed = true;
  } else {
    _parseFailed = !parseHeapDump(begin, static_cast<size_t>(end - begin), session->getLiveHeapProfilingSession(),
                                  session->getLiveCpuProfilingSession(), _dumpWriter);
  }
  _session->exitMonitor(THREAD_MONITOR | CLASS_MONITOR | HEAP_MONITOR, env);
}

std::string LiveHeapdump::doHprofDump(bool optionA, bool hprofOption, JNIEnv* env) {
  if (env == nullptr) return std::string();
  LiveProfiling::initReferencesSession(env);
  // The Java half picks the file: no name is passed.
  jobject result = env->CallStaticObjectMethod(LiveProfiling::agentClassSession, LiveProfiling::triggerHprofDumpMethod,
                                               static_cast<jstring>(nullptr), static_cast<jboolean>(optionA),
                                               static_cast<jboolean>(hprofOption));
  // A Java exception and a null result both end as an empty path.
  if (JniUtil::clearException(env)) result = nullptr;
  if (result == nullptr) return std::string();
  char* chars = JniUtil::copyString(env, static_cast<jstring>(result));
  env->DeleteLocalRef(result);
  std::string path = chars != nullptr ? chars : "";
  delete[] chars;
  return path;
}

// The CPU part's lifecycle: its swap file and probe file, the monitor
// statistics and history, and what it frees when destroyed.
#include "shared/CpuProfilingSession.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"
#include "shared/LiveMonitorManager.h"
#include "shared/MessageUtil.h"
#include "shared/MonitorEntry.h"
#include "shared/ProfilingSession.h"
#include "shared/TempFile.h"
#include "shared/ThreadManager.h"
#include "shared/Trace.h"

namespace {

const int MAP_CAPACITY = 11;
const float LOAD_FACTOR = 0.75f;
const mode_t SWAP_FILE_MODE = 0600;
const mode_t PROBE_FILE_MODE = 0700;

// The copy includes the terminating zero, so a path of 12 characters takes 13 bytes. It comes from
// new[] and belongs to the caller, who must release it with delete[].
char* copyOf(const std::string& text) {
  char* copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Empties the probe file the part created. An existing file is only
// truncated, never followed through a link; a missing one is made anew.
bool truncateProbeFile(const char* path) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link. That error is not ENOENT, so
  // the second open is skipped and the result is false.
  int fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  // O_EXCL makes this open fail if a file or link has appeared under the name since the first
  // attempt, rather than reuse it.
  if (fd < 0 && errno == ENOENT) fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PROBE_FILE_MODE);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

CpuProfilingSession::CpuProfilingSession(ProfilingSession* session)
    : ProfilingSessionPart(session),
      _monitorManagers(MAP_CAPACITY, LOAD_FACTOR),
      _rawMonitorManagers(MAP_CAPACITY, LOAD_FACTOR),
      _deadThreadsFile(nullptr),
      _deadThreadsFileName(nullptr),
      _probeTmpFileName(nullptr),
      _probeTmpFileArray(nullptr),
      _blockThreshold(0),
      _waitThreshold(0) {
  // Tested before the file is made, so that a missing directory ends the process with its own
  // message.
  if (TempFile::directory().empty()) {
    MessageUtil::message("Could not get temp file name. Please check your TMP and TMPDIR environment variables.");
    abort();
  }
  std::string path;
  _deadThreadsFile = TempFile::open("kdc", SWAP_FILE_MODE, "w+b", &path);
  if (_deadThreadsFile == nullptr) {
    MessageUtil::message("Could not create temp file %s.  Please check your TMP and TMPDIR environment variables.",
                         TempFile::pattern("kdc").c_str());
    abort();
  }
  // The string dies with the constructor, but deleteTempFile() needs the name later to remove the
  // file.
  _deadThreadsFileName = copyOf(path);
}

CpuProfilingSession::~CpuProfilingSession() {
  // This must run before the probe file's name is freed, because it removes that file by name.
  deleteTempFile();
  delete[] _probeTmpFileName;
  // The Java array's global reference goes with the VM.
  for (ThreadManager* thread : _threadManagers) delete thread;
  _threadManagers.clear();
  delete _traces;
  // The three lists are freed one after the other, so an entry may be in only one of them; a
  // shared one would be deleted twice.
  deleteEntries(_monitorEntries);
  deleteEntries(_currentMonitorEntries);
  deleteEntries(_toBeRecordedMonitorEntries);
  deleteManagers(_monitorManagers);
  deleteManagers(_rawMonitorManagers);
  // The hot spots' backtrace nodes go to the heap with them.
  PHMIterator<Hotspot, void*> hotspots(&_hotspots);
  while (hotspots.hasNext()) delete hotspots.next();
  _hotspots.clear();
}

void CpuProfilingSession::deleteEntries(std::vector<MonitorEntry*>& entries) {
  for (MonitorEntry* entry : entries) delete entry;
  entries.clear();
}

void CpuProfilingSession::deleteManagers(PointerHashMap<LiveMonitorManager>& managers) {
  PHMIterator<LiveMonitorManager, void*> it(&managers);
  while (it.hasNext()) delete it.next();
  // The map still holds the pointers just deleted, so it is emptied before anyone can look one up.
  managers.clear();
}

void CpuProfilingSession::deleteTempFile() {
  if (_deadThreadsFile != nullptr) {
    // Held until both fields are null again, so that code using the swap file under this monitor
    // sees it either open or gone.
    _session->enterMonitor(DEAD_THREADS_MONITOR, nullptr);
    fclose(_deadThreadsFile);
    // The name is needed here, so it is freed only afterwards.
    remove(_deadThreadsFileName);
    delete[] _deadThreadsFileName;
    _deadThreadsFileName = nullptr;
    // The null pointer is what makes a second call skip this block.
    _deadThreadsFile = nullptr;
    _session->exitMonitor(DEAD_THREADS_MONITOR, nullptr);
  }
  // The name is kept, so prepareTempFileArray() can make the file anew under it. Removing a file
  // that is already gone merely fails, and the result is ignored.
  if (_probeTmpFileName != nullptr) remove(_probeTmpFileName);
}

void CpuProfilingSession::prepareTempFileArray(JNIEnv* env) {
  // The Java array marks the file as set up: the name is chosen once, while the truncation at the
  // end runs on each later call too.
  if (_probeTmpFileArray == nullptr) {
    std::string path;
    const int fd = TempFile::create("kmd", PROBE_FILE_MODE, &path);
    if (fd < 0) {
      MessageUtil::message(
          "ERROR: Could not get temp file name. Please check your TMP and TMPDIR environment variables.");
      // The array is still null here, so the next call tries again from the start.
      return;
    }
    close(fd);
    delete[] _probeTmpFileName;
    _probeTmpFileName = copyOf(path);
    const jsize length = static_cast<jsize>(path.size());
    // The length leaves out the terminating zero: a path of 12 bytes gives an array of 12.
    jbyteArray local = env->NewByteArray(length);
    KELMORANT_ASSERT(local != nullptr);
    env->SetByteArrayRegion(local, 0, length, reinterpret_cast<const jbyte*>(path.c_str()));
    // A local reference ends with the native call, while the field outlives it, hence the global
    // one.
    _probeTmpFileArray = static_cast<jbyteArray>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    KELMORANT_ASSERT(_probeTmpFileArray != nullptr);
  }
  if (!truncateProbeFile(_probeTmpFileName)) MessageUtil::message("Problem opening temp file");
}

void CpuProfilingSession::resetMonitorStats(JNIEnv* env) {
  _session->enterMonitor(THREAD_MONITOR, env);
  for (ThreadManager* thread : _threadManagers) thread->clearMonitorUsageStats();
  PHMIterator<LiveMonitorManager, void*> it(&_monitorManagers);
  while (it.hasNext()) {
    if (LiveMonitorManager* monitor = it.next()) monitor->clearStats();
  }
  _session->exitMonitor(THREAD_MONITOR, env);
}

void CpuProfilingSession::clearMonitorEntries(JNIEnv* env) {
  // Both flags go in as one mask, 8 | 4 = 12, and the exit must name the same mask. Entries taken
  // from getMonitorEntries() before this call are dangling after it.
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  deleteEntries(_monitorEntries);
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
}

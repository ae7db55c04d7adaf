// The session commands the live session answers itself: state (44), VM
// state (59), set parameters (1) with script files, get parameters (45).
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "shared/AgentSwitches.h"
#include "shared/Counter.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/Heapdump.h"
#include "shared/JniUtil.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingHelper.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "shared/MessageUtil.h"
#include "shared/SessionConfig.h"

namespace {

// A name that stays inside the script directory: not empty, no "/", not "."
// or "..".
bool isSafeScriptName(const char* name) {
  // Only the exact names "." and ".." are refused, so "..a" passes while "sub/a" does not. The
  // caller joins directory, "/" and name without further checks, so this test has to come before
  // the write.
  return *name != '\0' && strchr(name, '/') == nullptr &&
         strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

void writeScriptFile(const char* directory, const char* name, const char* content, int size) {
  const std::string path = std::string(directory) + "/" + name;
  // Opening with "wb" empties an existing file, so a script sent again under the same name
  // replaces the earlier content.
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return;  // skipped; the command still succeeds
  }
  fwrite(content, 1, static_cast<size_t>(size), file);
  fflush(file);
  fclose(file);
}

// The script files that come with a configuration: u4 n, then n times a
// string name, u4 size and the content. Every count and size is checked
// against what the payload still holds.
void readScriptFiles(DataReader* reader) {
  // The count is held as a signed int, so a wire value of FFFFFFFF becomes -1 and is refused below
  // instead of starting a huge loop.
  const int count = reader->readU4(0);
  if (count < 0 && !reader->getError()) {
    MessageUtil::refusal("Script file count %d is not valid, ignored.", count);
  }
  // Leaves before the temporary directory is set up, so a configuration without scripts does not
  // touch the disk here.
  if (count <= 0 || reader->getError()) {
    return;
  }
  LiveProfiling::initTempDir();
  bool temporary = false;
  const char* directory = LiveProfiling::getScriptDirName(temporary);
  for (int i = 0; i < count && !reader->getError(); ++i) {
    // The address of this default serves as a marker: readString returns it when there is no name
    // to give, and it must not be deleted. Any other pointer is an allocated array that this loop
    // owns, which is why both delete[] lines compare pointers and not text.
    static const char* const NO_NAME = "";
    char* name = reader->readString(NO_NAME);
    const int size = reader->readU4(0);
    // Checked before the allocation, so a size of 1000 with 200 bytes left allocates nothing. The
    // loop ends here because the start of the next entry can no longer be found.
    if (reader->getError() || size < 0 || size > reader->available()) {
      if (!reader->getError()) {
        MessageUtil::refusal("Script file %s is larger than the request, ignored.", name);
      }
      if (name != NO_NAME) delete[] name;
      break;
    }
    char* content = size > 0 ? new char[size] : nullptr;
    if (size > 0) {
      reader->readFully(content, size);
    }
    // By now the content has been read even if the name is refused, so the reader stands at the
    // next entry and the loop can go on. An entry of size 0 creates no file.
    if (!reader->getError() && size > 0) {
      if (isSafeScriptName(name)) {
        writeScriptFile(directory, name, content, size);
      } else {
        MessageUtil::refusal("Script file name %s is not allowed, ignored.", name);
      }
    }
    delete[] content;
    if (name != NO_NAME) delete[] name;
  }
}

}  // namespace

// The base class writes its answer first. After that, thread profiling and telemetry recording are
// switched on and the sampler's telemetry is cleared, so asking for the state also changes what
// the agent records.
void LiveProfilingSession::handleCmdGetState(DataWriter* writer, DataReader* reader) {
  ProfilingSession::handleCmdGetState(writer, reader);
  JNIEnv* env = writer->getJNIEnv();
  if (_state == 2) {
    MessageUtil::message("Reconnection.");
  }
  LiveProfiling::setThreadProfiling(true, env);
  LiveSamplerHelper::vmTelemetryRecording = true;
  if (LiveSamplerSession* sampler = getLiveSamplerSession()) {
    sampler->clearTelemetryData(env);
  }
}

// The answer is a fixed sequence without field tags, so each value must be written in this order
// and width. A missing part still writes a 0 byte in its place, otherwise everything after it
// would shift. Reading the state also has effects: it resets two flags, may set the start time and
// may run the delayed clean-up.
void LiveProfilingSession::handleCmdGetVMState(DataWriter* writer) {
  JNIEnv* env = writer->getJNIEnv();
  LiveCpuProfilingSession* cpu = getLiveCpuProfilingSession();
  LiveHeapProfilingSession* heap = getLiveHeapProfilingSession();
  writer->writeU4(LiveProfiling::waitsForDisconnect ? 2 : 1);
  writer->writeByte(LiveCpuProfilingHelper::cpuRecording ? 1 : 0);
  writer->writeByte(heap != nullptr && heap->isAllocRecording() ? 1 : 0);
  writer->writeByte(LiveProfiling::monitorProfiling ? 1 : 0);
  writer->writeByte(LiveCpuProfilingHelper::recordMethodStatistics ? 1 : 0);
  bool triggersEnabled = false;
  if (env != nullptr) {
    LiveProfiling::initReferencesSession(env);
    triggersEnabled = env->GetStaticBooleanField(LiveProfiling::triggerManagerClass,
                                                 LiveProfiling::globalEnabledField) == JNI_TRUE;
    // A failed field read must not leave an exception pending for the JNI calls that follow.
    JniUtil::clearException(env);
  }
  writer->writeByte(triggersEnabled ? 1 : 0);
  writer->writeByte(cpu != nullptr && cpu->hasNewCallTracerData(env) ? 1 : 0);
  writer->writeByte(cpu != nullptr && cpu->hasNewMethodStatistics(env) ? 1 : 0);
  writer->writeByte(cpu != nullptr && cpu->hasNewThreadDumps(env) ? 1 : 0);
  writer->writeByte(_heapdump != nullptr && _heapdump->hasNewHeapdump() ? 1 : 0);
  writer->writeByte(LiveCpuProfilingHelper::hasNewCpuData() ? 1 : 0);
  writer->writeByte(LiveCpuProfilingHelper::cpuDataReset ? 1 : 0);
  // Cleared once written, so a reset is reported in one answer only; newMonitorData below is
  // handled the same way.
  LiveCpuProfilingHelper::cpuDataReset = false;
  writer->writeByte(LiveHeapProfilingHelper::hasNewAllocData() ? 1 : 0);
  writer->writeByte(LiveProfiling::newMonitorData ? 1 : 0);
  LiveProfiling::newMonitorData = false;
  LiveCpuProfilingHelper::writeProbeRecording(writer);
  if (cpu != nullptr) {
    cpu->writeNewAutoTuneMethods(writer);
  } else {
    writer->writeByte(0);
  }
  writer->writeJLong(Counter::getUsec());
  // If the start time is still unset, the time of this first query takes its place and is kept, so
  // later answers repeat the same value.
  if (_vmStartTimeSeconds == 0) {
    _vmStartTimeSeconds = static_cast<long long>(time(nullptr));
  }
  writer->writeJLong(_vmStartTimeSeconds);
  if (_classProfilingSession != nullptr) {
    _classProfilingSession->writeMethodDescriptions(writer, true, false);
    _classProfilingSession->writeClassDescriptions(writer, true);
  } else {
    writer->writeByte(0);
    writer->writeByte(0);
  }
  if (LiveProfiling::waitsForDisconnect) {
    // When the VM is allowed to exit, this query does the work of wakeup(): clean-up first, then
    // the flag that ends a zero-length sleep. Otherwise the VM is kept waiting, and the log line
    // appears only for the first such query.
    if (!getSessionConfig()->vmCannotExit) {
      LiveProfiling::cleanup();
      LiveProfiling::shouldWakeup = true;
    } else if (!_keepAliveLogged) {
      _keepAliveLogged = true;
      MessageUtil::message("Keeping VM alive until frontend disconnects.");
    }
  }
}

// Reads an optional configuration, publishes it, applies it and answers with the class part's
// changes. The order is fixed by the payload, where the script files follow the configuration, and
// by initParameters, which works on the configuration that is already published.
bool LiveProfilingSession::handleCmdSetParameters(DataWriter* writer, DataReader* reader) {
  JNIEnv* env = writer->getJNIEnv();
  const bool hasConfiguration = reader->readByte(0) != 0;
  SessionConfig* next = nullptr;
  if (hasConfiguration) {
    next = new SessionConfig();
    if (!next->read(reader, this)) {
      // Can be deleted directly because it was never published, so no other thread holds it.
      delete next;  // refused with its log line: the previous configuration stays
      next = nullptr;
    }
  }
  if (next == nullptr) {
    // The same three values as in the branch without a class part below, so the front end reads
    // one answer layout whether or not a configuration was applied.
    writer->writeU4(0);
    writer->writeByte(0);
    writer->writeByte(1);
  } else {
    next->_xmlAvailable = true;
    // From here on the object belongs to the session. The previous one is retired, so the pointer
    // can still be used for the comparison below.
    SessionConfig* previous = setSessionConfig(next);
    readScriptFiles(reader);
    initParameters(env);
    LiveCpuProfilingSession* cpu = getLiveCpuProfilingSession();
    if (!g_firstConfigUpdate && cpu != nullptr) {
      // The ended threads are handled under the thread monitor; clearMonitorEntries runs after it
      // has been left.
      enterMonitor(THREAD_MONITOR, env);
      cpu->ignoreEndedThreads(env);
      exitMonitor(THREAD_MONITOR, env);
      cpu->clearMonitorEntries(env);
    }
    LiveClassProfilingSession* classes = getLiveClassProfilingSession();
    // parametersSet becomes true only at the end of this method, so the first command compares
    // with nothing unless the agent runs in no-wait mode; later commands compare with the
    // configuration they replace.
    SessionConfig* compareWith =
        LiveProfiling::nowait || LiveProfiling::parametersSet ? previous : nullptr;
    if (classes != nullptr) {
      classes->updateConfig(compareWith, next, writer, env);
    } else {
      writer->writeU4(0);
      writer->writeByte(0);
      writer->writeByte(1);
    }
  }
  // The superseded configuration is retired, not deleted: threads may still read it.
  LiveProfiling::parametersSet = true;
  writer->writeByte(1);
  return true;
}

void LiveProfilingSession::handleCmdGetParameters(DataWriter* writer) {
  getSessionConfig()->writeConfigFile(writer);
}

/*
 * Implements the base session: it sets the defaults, frees the owned parts, answers the state
 * command and keeps the VM start time. Most settings are plain stored values behind virtual
 * getters, so a derived session can substitute its own answers without changing the code that
 * writes them. The parts may be missing, and code here that uses one checks for null first. The
 * start time is held twice, as agent-clock microseconds and as a wall-clock second, and each has
 * its own mark for unknown.
 */
#include "shared/ProfilingSession.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "shared/AgentSwitches.h"
#include "shared/ClassProfilingSession.h"
#include "shared/Communicator.h"
#include "shared/Counter.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapProfilingSession.h"
#include "shared/Heapdump.h"
#include "shared/LiveProfiling.h"
#include "shared/SamplerSession.h"
#include "shared/TempFile.h"

namespace {

// A new empty file "kms..." that the front end may fill, made exclusively
// and readable by everybody; the empty string when none could be made.
std::string makeFrontEndTempFile() {
  std::string path;
  const int fd = TempFile::create("kms", TempFile::FRONT_END_MODE, &path);
  if (fd < 0) {
    return std::string();
  }
  // Only the name is passed on, so the descriptor is closed here; otherwise each request for a
  // file would leak one.
  close(fd);
  return path;
}

}  // namespace

// The parts start as null and are not created here. _vmStartTime uses -1 for unknown, while
// _vmStartTimeSeconds uses 0; the checks further down depend on these two marks.
ProfilingSession::ProfilingSession()
    : _communicator(nullptr),
      _cpuProfilingSession(nullptr),
      _heapProfilingSession(nullptr),
      _classProfilingSession(nullptr),
      _samplerSession(nullptr),
      _heapdump(nullptr),
      _state(1),
      _idSize(0),
      _headerFlag2(false),
      _headerFlag3(false),
      _infoString1(nullptr),
      _infoString2(nullptr),
      _vmStartTimeSeconds(0),
      _headerFlag1(true),
      _allocTreeRecordingType(0),
      _allUrls(true),
      _exceptionalCap(5),
      _exceptionalTimeType(4),
      _snapshotTime(0),
      _vmStartTime(-1),
      _saveTime(0),
      _protocolVersion(PROTOCOL_VERSION),
      _callTreeCollectionMethod(3),
      _vmIdentifier(0),
      _arrayAllocations(true) {}

// Deleting null does nothing, so a session that has only some of its parts can be destroyed as
// well. The part headers must stay included, because deleting an incomplete type would not run its
// destructor.
ProfilingSession::~ProfilingSession() {
  delete _communicator;
  delete _cpuProfilingSession;
  delete _heapProfilingSession;
  delete _samplerSession;
  delete _heapdump;
  delete _classProfilingSession;
  delete[] _infoString1;
  delete[] _infoString2;
}

// readHeader takes these five values back in the same order, so a change here needs a matching
// change there and a new format version.
void ProfilingSession::writeFlagsAndInfo(DataWriter* writer) const {
  writer->writeByte(_headerFlag1 ? 1 : 0);
  writer->writeByte(_headerFlag2 ? 1 : 0);
  writer->writeByte(_headerFlag3 ? 1 : 0);
  writer->writeString(_infoString1);
  writer->writeString(_infoString2);
}

void ProfilingSession::handleCmdGetState(DataWriter* writer, DataReader* reader) {
  const bool wantTempFile = reader->readByte(0) != 0;
  writer->writeU4(_state);
  writeFlagsAndInfo(writer);
  writer->writeJLong(_snapshotTime);
  writer->writeJLong(_saveTime);
  if (_vmStartTimeSeconds == 0) {
    _vmStartTimeSeconds = static_cast<long long>(time(nullptr));
  }
  writer->writeJLong(_vmStartTimeSeconds);
  writer->writeU4(getCallTreeCollectionMethod());
  writer->writeByte(isArrayAllocations() ? 1 : 0);
  writer->writeJLong(getVmIdentifier(writer->getJNIEnv()));
  // The temporary string lives until the end of this full expression, so the pointer stays valid
  // while writeString runs.
  writer->writeString(wantTempFile ? makeFrontEndTempFile().c_str() : "");
}

void ProfilingSession::handleCmdSaveSnapshot(DataWriter* writer, DataReader* reader) {
  const bool byPath = reader->readByte(0) != 0;
  // Asks for all sections rather than CPU only, with payloads saved and no payload names given.
  // The return value is not needed here, as a failure shows in the reply itself.
  write(writer, byPath, LiveProfiling::offline, false, true, nullptr);
}

void ProfilingSession::resetDifferentialDataTransfer(JNIEnv* env, jobject collector) {
  if (_heapProfilingSession != nullptr) {
    _heapProfilingSession->resetDifferentialDataTransfer(env);
  }
  if (_classProfilingSession != nullptr) {
    _classProfilingSession->resetDifferentialDataTransfer(env);
  }
  if (_cpuProfilingSession != nullptr) {
    _cpuProfilingSession->resetDifferentialDataTransfer(env, collector);
  }
}

void ProfilingSession::updateVmStartTime(long long microseconds, bool force) {
  // The first known time wins unless force is set. Unlike setVmStartTime, which changes only the
  // microseconds, this method keeps both forms in step.
  if (!force && _vmStartTime != -1) {
    return;
  }
  _vmStartTime = microseconds;
  _vmStartTimeSeconds = wallClockSecondOf(microseconds);
}

long long ProfilingSession::wallClockSecondOf(long long microseconds) {
  const long long now = static_cast<long long>(time(nullptr));
  // With a wall clock of 1000 s, an agent clock of 7500000 and a moment of 5000000, 2.5 s have
  // passed; the division cuts this to 2 and the result is 998. A moment ahead of the agent clock
  // gives a later second.
  return now - (Counter::getUsec() - microseconds) / 1000000LL;
}

void ProfilingSession::setInfoString2(const char* text) {
  delete[] _infoString2;
  // Cleared before the allocation, so that if new throws, the destructor does not free the old
  // text a second time.
  _infoString2 = nullptr;
  if (text != nullptr) {
    const size_t length = strlen(text);
    _infoString2 = new char[length + 1];
    memcpy(_infoString2, text, length + 1);
  }
}

void ProfilingSession::enterMonitor(InternalMonitor monitors, JNIEnv* env) {
  (void)monitors;
  (void)env;
}

void ProfilingSession::exitMonitor(InternalMonitor monitors, JNIEnv* env,
                                   bool forceObjectMonitors) {
  (void)monitors;
  (void)env;
  (void)forceObjectMonitors;
}

int ProfilingSession::getAllocTreeRecordingType() { return _allocTreeRecordingType; }

long long ProfilingSession::getVmIdentifier(JNIEnv* env) {
  (void)env;
  return _vmIdentifier;
}

bool ProfilingSession::isAllUrls() { return _allUrls; }

int ProfilingSession::getCallTreeCollectionMethod() { return _callTreeCollectionMethod; }

int ProfilingSession::getExceptionalCap() { return _exceptionalCap; }

int ProfilingSession::getExceptionalTimeType() { return _exceptionalTimeType; }

bool ProfilingSession::isArrayAllocations() { return g_arrayAllocations; }

void ProfilingSession::prepareSnapshot(JNIEnv* env) { (void)env; }

void ProfilingSession::writeNewDescriptions(DataWriter* out) {
  // Without a registry, one zero byte stands for each empty list, methods first and then classes,
  // so the answer keeps its shape.
  if (_classProfilingSession == nullptr) {
    out->writeByte(0);
    out->writeByte(0);
    return;
  }
  _classProfilingSession->writeMethodDescriptions(out, true, false);
  _classProfilingSession->writeClassDescriptions(out, true);
}

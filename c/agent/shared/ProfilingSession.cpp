#include "shared/ProfilingSession.h"

#include "shared/ClassProfilingSession.h"
#include "shared/Communicator.h"
#include "shared/CpuProfilingSession.h"
#include "shared/HeapProfilingSession.h"
#include "shared/Heapdump.h"
#include "shared/SamplerSession.h"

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
      _vmIdentifier(0) {}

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

void ProfilingSession::handleCmdGetState(DataWriter* writer, DataReader* reader) {
  // Written with the session commands.
  (void)writer;
  (void)reader;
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

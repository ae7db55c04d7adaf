// Saved snapshot files of the live session: the gzip of the snapshot stream
// followed by the configuration that recorded it and the recording's age.
#include <stdio.h>

#include "shared/Counter.h"
#include "shared/GzFileDataWriter.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/SessionConfig.h"

namespace {

const int MICROSECONDS_PER_SECOND = 1000000;

// Whole seconds since the VM finished starting (the agent clock).
int secondsSinceStart() {
  // A negative start time yields an age of 0, as does a clock reading from before the start below.
  if (LiveProfiling::startTime < 0) return 0;
  const long long now = Counter::getUsec();
  if (now < LiveProfiling::startTime) return 0;
  // The division drops the fraction: 2900000 microseconds give 2 seconds.
  return static_cast<int>((now - LiveProfiling::startTime) / MICROSECONDS_PER_SECOND);
}

}  // namespace

void LiveProfilingSession::prepareSnapshot(JNIEnv* env) {
  // Until the statistics recorder lands, switching it off is the flag alone;
  // news of statistics recorded so far stay for the VM-state answer.
  enterMonitor(THREAD_MONITOR, env);
  // If recording is already off, the news flag is left as it is. Nothing here switches recording
  // back on after the snapshot.
  if (LiveCpuProfilingHelper::recordMethodStatistics) {
    LiveCpuProfilingHelper::newMethodStatistics = true;
    LiveCpuProfilingHelper::recordMethodStatistics = false;
  }
  exitMonitor(THREAD_MONITOR, env);
}

// Each stage runs only while `whole` is true, so every failure ends in the one clean-up block at
// the bottom.
bool LiveProfilingSession::writeSnapshotFile(const char* path, JNIEnv* env, jobject javaObject,
                                             bool cpuOnly, bool savePayloads,
                                             jobjectArray payloadNames) {
  GzFileDataWriter writer(env, javaObject, path);
  bool whole = !writer.getError();
  if (whole) {
    whole = write(&writer, false, true, cpuOnly, savePayloads, payloadNames);
  }
  if (whole) {
    writer.writeByte(1);
    if (cpuOnly) {
      // Two zero counts stand in for the configuration, so a CPU-only tail is 1 + 4 + 4 + 4 = 13
      // bytes before compression.
      writer.writeU4(0);
      writer.writeU4(0);
    } else {
      getSessionConfig()->writeConfigFile(&writer);
    }
    writer.writeU4(secondsSinceStart());
    // The tail writes are not checked one by one; the result of close() decides whether the file
    // counts as whole.
    if (!writer.close()) {
      MessageUtil::message("Could not write snapshot file %s.", path);
      whole = false;
    }
  }
  if (!whole) {
    // Closed before the file is removed. If close() failed above, this is a second call on the
    // same writer.
    writer.close();
    remove(path);
    MessageUtil::message("Could not save snapshot %s.", path);
  }
  return whole;
}

bool LiveProfilingSession::saveSnapshot(const char* path, JNIEnv* env, jobject javaObject,
                                        bool flag) {
  (void)flag;
  // The sampler part is created with the first applied configuration, so its absence means there
  // is none to store yet.
  if (_samplerSession == nullptr) {
    MessageUtil::message("Could not save snapshot. Session is not yet configured.");
    return false;
  }
  if (LiveProfiling::dying) {
    MessageUtil::message("Could not save snapshot. VM already terminated.");
    return false;
  }
  JVMPI_Interface* jvmpi = g_profilingInterface;
  const bool locked = jvmpi != nullptr && LiveProfiling::_snapshotMonitor != nullptr;
  if (locked) {
    jvmpi->RawMonitorEnter(LiveProfiling::_snapshotMonitor);
    // Tested again because the VM may have begun to terminate while this thread waited for the
    // monitor. This early return has to leave the monitor itself.
    if (LiveProfiling::dying) {
      MessageUtil::message("Could not save snapshot. VM already terminated.");
      jvmpi->RawMonitorExit(LiveProfiling::_snapshotMonitor);
      return false;
    }
  }
  MessageUtil::message("Saving snapshot %s ...", path);
  // Removes an older file of that name first, so a failed save leaves no earlier snapshot that
  // could pass for the new one.
  remove(path);
  const bool saved = writeSnapshotFile(path, env, javaObject, false, true, nullptr);
  if (saved) MessageUtil::message("Done.");
  if (locked) jvmpi->RawMonitorExit(LiveProfiling::_snapshotMonitor);
  return saved;
}

bool LiveProfilingSession::saveVedraskSnapshot(const char* path, JNIEnv* env, jobject javaObject,
                                               bool savePayloads, jobjectArray payloadNames) {
  // With cpuOnly set the tail does not read the configuration, so this works before one exists.
  return writeSnapshotFile(path, env, javaObject, true, savePayloads, payloadNames);
}

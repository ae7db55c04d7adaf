#ifndef KELMORANT_SHARED_LIVESAMPLERSESSION_H
#define KELMORANT_SHARED_LIVESAMPLERSESSION_H

#include <jni.h>

#include <atomic>

#include "shared/SamplerSession.h"

// The sampler part of the running agent.
class LiveSamplerSession : public SamplerSession {
 public:
  static const int STATUS_PASS_SPAN_MS = 200;  // thread states are counted this often

  // A period below 1 ms is taken as 1 ms.
  LiveSamplerSession(ProfilingSession* session, int periodMs)
      : SamplerSession(session), _period(periodMs < 1 ? 1 : periodMs) {
    _statusPassInterval = STATUS_PASS_SPAN_MS / _period;
    if (_statusPassInterval < 1) _statusPassInterval = 1;
  }

  // Empties the telemetry rows; the columns and descriptions stay.
  void clearTelemetryData(JNIEnv* env) { (void)env; }
  // One pass of the sampler thread (thread states, sampled stacks).
  void doThreadStatusSampling(JNIEnv* env) { (void)env; }
  // Drops the sampled stacks and counts (after a disconnect).
  void reset(JNIEnv* env) { (void)env; }

  int getPeriod() const { return _period; }
  // The next sleep of the sampler thread lasts this long; below 1 ms: 1 ms.
  void setPeriod(int periodMs) { _period = periodMs < 1 ? 1 : periodMs; }
  int getStatusPassInterval() const { return _statusPassInterval; }
  // Sampled stacks book CPU times (CPU recording in sampling mode).
  void setRecordTimes(bool on) { _recordTimes = on; }
  bool isRecordTimes() const { return _recordTimes; }
  // Allocation recording tells the sampler whether allocation stacks are wanted.
  void setRecordAllocStacks(bool on) { _recordAllocStacks.store(on, std::memory_order_relaxed); }
  bool isRecordAllocStacks() const { return _recordAllocStacks.load(std::memory_order_relaxed); }
  void setStatusPassInterval(int passes) { _statusPassInterval = passes; }

 private:
  int _period;              // ms between two passes
  int _statusPassInterval;  // passes between two thread-state counts
  bool _recordTimes = false;
  std::atomic<bool> _recordAllocStacks{false};
};

#endif

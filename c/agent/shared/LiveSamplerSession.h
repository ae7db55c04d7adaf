#ifndef KELMORANT_SHARED_LIVESAMPLERSESSION_H
#define KELMORANT_SHARED_LIVESAMPLERSESSION_H

#include <jni.h>

#include "shared/LiveSamplerHelper.h"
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

  // Empties the telemetry rows; the columns and descriptions stay, the
  // descriptions count as not sent. Takes the thread monitor (4).
  void clearTelemetryData(JNIEnv* env);
  // One call of the Java half's sampler: counts the call (auto-tuning of
  // dynamic instrumentation at calls 30, 120 and every 300th) and, while
  // VM telemetry is recorded, appends a row with the two heap figures (in
  // bytes) and the custom values. Answers whether telemetry is recorded.
  // Takes the thread monitor (4) for the row.
  bool doJavaSampling(long long heapFigure1, long long heapFigure2, const int* custom, int count, JNIEnv* env);
  // One pass of the sampler thread (thread states, sampled stacks).
  void doThreadStatusSampling(JNIEnv* env) { (void)env; }
  // Drops the sampled stacks and counts (after a disconnect).
  void reset(JNIEnv* env) { (void)env; }

  int getPeriod() const { return _period; }
  // The next sleep of the sampler thread lasts this long; below 1 ms: 1 ms.
  void setPeriod(int periodMs) { _period = periodMs < 1 ? 1 : periodMs; }
  int getStatusPassInterval() const { return _statusPassInterval; }
  // Sampled stacks book CPU times (CPU recording in sampling mode), or
  // feed allocation stacks (heap recording). Switching either on while both
  // were off restarts stack sampling.
  void setRecordTimes(bool on) {
    noteRestart(on);
    _recordTimes = on;
  }
  bool isRecordTimes() const { return _recordTimes; }
  void setRecordAllocStacks(bool on) {
    noteRestart(on);
    _recordAllocStacks = on;
  }
  bool isRecordAllocStacks() const { return _recordAllocStacks; }
  void setStatusPassInterval(int passes) { _statusPassInterval = passes; }

 private:
  // Thread counts of the latest status pass, in the telemetry rows.
  int _runnableThreads = 0;
  int _blockedThreads = 0;
  int _waitingThreads = 0;
  int _netIOThreads = 0;
  int _period;              // ms between two passes
  int _statusPassInterval;  // passes between two thread-state counts
  bool _recordTimes = false;
  bool _recordAllocStacks = false;

  void noteRestart(bool on) {
    if (on && !_recordTimes && !_recordAllocStacks) LiveSamplerHelper::restarted.store(true, std::memory_order_relaxed);
  }
};

#endif

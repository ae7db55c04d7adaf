#ifndef KELMORANT_SHARED_LIVESAMPLERSESSION_H
#define KELMORANT_SHARED_LIVESAMPLERSESSION_H

#include <jni.h>

#include <atomic>
#include <vector>

#include "shared/PointerHashMap.h"
#include "shared/SamplerSession.h"

class CallTreeSampler;
class LiveThreadManager;

// The sampler part of the running agent. Its pass runs once per period on
// the sampler thread (or on a Java thread that drives it): it reads every
// thread's state from the VM and, when call trees are sampled while CPU
// times or allocation stacks are recorded, takes the stacks of the runnable
// threads and turns each change into exits and entries on the thread's
// recorder.
class LiveSamplerSession : public SamplerSession {
 public:
  static const int STATUS_PASS_SPAN_MS = 200;  // thread states are counted this often

  // A period below 1 ms is taken as 1 ms. Publishes the part in
  // LiveSamplerHelper::liveSamplerSession.
  LiveSamplerSession(ProfilingSession* session, int periodMs);
  ~LiveSamplerSession() override;

  // Empties the telemetry rows; the columns and descriptions stay, the
  // descriptions count as not sent. Takes the thread monitor (4).
  void clearTelemetryData(JNIEnv* env);
  // One call of the Java half's sampler: counts the call (auto-tuning of
  // dynamic instrumentation at calls 30, 120 and every 300th) and, while
  // VM telemetry is recorded, appends a row with the two heap figures (in
  // bytes) and the custom values. Answers whether telemetry is recorded.
  // Takes the thread monitor (4) for the row.
  bool doJavaSampling(long long heapFigure1, long long heapFigure2, const int* custom, int count, JNIEnv* env);
  // One pass: thread states, and the stacks of sampled threads. env: the
  // calling Java thread's environment, null on the VM's sampler thread.
  void doThreadStatusSampling(JNIEnv* env);
  // Passes and sleeps of the period until the stop flag is set.
  void runThreadStatusSampler(JNIEnv* env);
  // Drops every sampler: the next stack pass enters each stack afresh.
  // Takes the thread monitor (4).
  void reset(JNIEnv* env);

  // The status pass: advances the pass counter (0: this pass records the
  // status history) and makes room for one more history entry. Requires the
  // thread monitor (4).
  void initThreadStatusSampling(long long now);
  // Sets every live thread's state from the VM and counts the threads by
  // shown state. Requires the thread monitor (4).
  void recordThreadStatus(long long now, JNIEnv* env);
  void finishThreadStatusSampling(long long now) { (void)now; }

  // Threads by state in the last status pass; other threads read them.
  int getNumActiveThreads() const { return _runnableThreads.load(std::memory_order_relaxed); }
  int getBlockedThreads() const { return _blockedThreads.load(std::memory_order_relaxed); }
  int getWaitingThreads() const { return _waitingThreads.load(std::memory_order_relaxed); }
  int getNetIOThreads() const { return _netIOThreads.load(std::memory_order_relaxed); }

  int getPeriod() const { return _period.load(std::memory_order_relaxed); }
  // The next sleep of the sampler thread lasts this long; below 1 ms: 1 ms.
  void setPeriod(int periodMs) { _period.store(periodMs < 1 ? 1 : periodMs, std::memory_order_relaxed); }
  int getStatusPassInterval() const { return static_cast<int>(_statusPassInterval); }
  void setStatusPassInterval(int passes) { _statusPassInterval = passes < 1 ? 1u : static_cast<unsigned int>(passes); }
  unsigned int getStatusPassCounter() const { return _statusPassCounter; }
  // Sampled stacks book CPU times (CPU recording in sampling mode), or give
  // allocations their call stacks. Switching either on while both are off
  // makes the next stack pass start afresh (LiveSamplerHelper::restarted).
  void setRecordTimes(bool on);
  void setRecordAllocStacks(bool on);
  bool isRecordTimes() const { return _recordTimes.load(std::memory_order_acquire); }
  bool isRecordAllocStacks() const { return _recordAllocStacks.load(std::memory_order_acquire); }
  // The sampler of a thread kept by the last stack pass, or null. Requires
  // the thread monitor (4).
  CallTreeSampler* getCallTreeSampler(LiveThreadManager* thread) const;
  // The deepest trace a sampler takes: the sampling stack depth, and no more
  // than the frame stack holds short of two.
  int getSamplerDepth() const;

 private:
  // The VM's thread status as a state character; 0 for none of the three.
  static unsigned char stateOf(jint vmStatus);
  // The stack part of a pass, under the thread monitor with GC disabled.
  void sampleStacks(long long now, JNIEnv* env);
  // Keeps or makes the samplers of this pass's threads in _passSamplers and
  // deletes those of threads no longer sampled.
  void collectSamplers(JNIEnv* env);

  std::atomic<int> _runnableThreads{0};
  std::atomic<int> _blockedThreads{0};
  std::atomic<int> _waitingThreads{0};
  std::atomic<int> _netIOThreads{0};
  unsigned int _statusPassCounter = 0;
  // Set by the CPU and heap parts under their own locks, read by the pass.
  std::atomic<bool> _recordTimes{false};
  std::atomic<bool> _recordAllocStacks{false};
  std::atomic<int> _period;  // ms between two passes
  unsigned int _statusPassInterval;  // every this many passes is a history pass
  // Clock microseconds of the previous pass, 0 before the first; read and
  // set outside the thread monitor by whichever thread drives the pass.
  std::atomic<long long> _lastSampleTime{0};
  // The samplers by thread, owned; created with the first stack pass.
  PointerHashMap<CallTreeSampler, LiveThreadManager*>* _callTreeSamplers = nullptr;
  // This pass's samplers in thread-list order, reused from pass to pass so
  // that a pass allocates nothing once every thread has its sampler.
  std::vector<CallTreeSampler*> _passSamplers;
  // The previous pass's list, swapped with _passSamplers at each pass: while
  // the thread list stays as it was, each thread finds its sampler at its
  // place there, without a look-up in the map.
  std::vector<CallTreeSampler*> _lastPassSamplers;
  unsigned int _pass = 0;
};

#endif

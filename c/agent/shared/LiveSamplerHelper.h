#ifndef KELMORANT_SHARED_LIVESAMPLERHELPER_H
#define KELMORANT_SHARED_LIVESAMPLERHELPER_H

#include <jni.h>

#include <atomic>

class LiveSamplerSession;

// Static state of the live sampler part.
class LiveSamplerHelper {
 public:
  // VM telemetry rows are recorded; off in no-wait mode. Read by the Java
  // half's sampler thread without a lock.
  static inline std::atomic<bool> vmTelemetryRecording{false};
  // Calls of the Java half's sampler so far.
  static inline std::atomic<int> javaSamplingCount{0};
  // Ends the sampler thread after its current pass and sleep.
  static inline std::atomic<bool> stopped{false};
  // Stack sampling was switched on from fully off: the next stack pass
  // starts afresh. Set by the switches, cleared by the pass.
  static inline std::atomic<bool> restarted{false};
  // The live sampler part, once created; published whole (release) for the
  // Java half's threads, which read it without a lock.
  static inline std::atomic<LiveSamplerSession*> liveSamplerSession{nullptr};

  // The Java half's com/kelmorant/agent/ThreadManager (a global reference)
  // and its static request methods, bound once by initRefs; initRequestState
  // is published last, so a thread that sees it sees the others.
  static inline jclass threadManagerClass = nullptr;
  static inline std::atomic<jmethodID> initRequestState{nullptr};
  static inline jmethodID getRequests = nullptr;
  static inline jmethodID getRequestCount = nullptr;

  // Sets the stop flag under the thread monitor when a sampler part exists.
  static void stop(JNIEnv* env);
  // The VM telemetry switch; switching on clears the rows held.
  static void setVMTelemetryRecording(bool on, JNIEnv* env);
  static bool isVMTelemetryRecording() { return vmTelemetryRecording.load(std::memory_order_acquire); }
  // Binds the ThreadManager references unless bound; a missing class or
  // method is a broken invariant.
  static void initRefs(JNIEnv* env);
};

#endif

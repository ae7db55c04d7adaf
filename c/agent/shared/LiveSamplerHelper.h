#ifndef KELMORANT_SHARED_LIVESAMPLERHELPER_H
#define KELMORANT_SHARED_LIVESAMPLERHELPER_H

#include <jni.h>

#include <atomic>

class LiveSamplerSession;

// Static state of the live sampler part.
class LiveSamplerHelper {
 public:
  // VM telemetry rows are recorded; off in no-wait mode.
  static inline bool vmTelemetryRecording = false;
  // Ends the sampler thread after its current pass and sleep.
  static inline std::atomic<bool> stopped{false};
  // Stack sampling was switched on from fully off: the next stack pass drops
  // every sampler and resets every thread's live state, so that it enters
  // each stack whole.
  static inline std::atomic<bool> restarted{false};
  // The live sampler part, once created.
  static inline LiveSamplerSession* liveSamplerSession = nullptr;
  // The Java half's com/kelmorant/agent/ThreadManager (a global reference)
  // and its static request methods, bound once by initRefs; initRequestState
  // is published last, so a thread that sees it sees the others.
  static inline jclass threadManagerClass = nullptr;
  static inline std::atomic<jmethodID> initRequestState{nullptr};
  static inline jmethodID getRequests = nullptr;
  static inline jmethodID getRequestCount = nullptr;

  // Sets the stop flag under the thread monitor when a sampler part exists.
  static void stop(JNIEnv* env);
  // Binds the ThreadManager references unless bound; a missing class or
  // method is a broken invariant.
  static void initRefs(JNIEnv* env);
};

#endif

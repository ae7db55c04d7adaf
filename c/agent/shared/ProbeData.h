#ifndef KELMORANT_SHARED_PROBEDATA_H
#define KELMORANT_SHARED_PROBEDATA_H

#include <jni.h>

// The probe data the Java half's probe handler keeps (tuples, telemetry,
// descriptions), reached through AnnotationHandler.
class ProbeData {
 public:
  // com/kelmorant/agent/probe/AnnotationHandler (global reference) and its
  // probe-data methods, bound once; a missing one is a broken invariant.
  static inline jclass annotationHandlerClass = nullptr;
  static inline jmethodID getTupleDataMethod = nullptr;
  static inline jmethodID getTelemetryDataMethod = nullptr;
  static inline jmethodID getMetaDataMethod = nullptr;
  static inline jmethodID putMetaDataMethod = nullptr;

  static void initReferences(JNIEnv* env);
};

#endif

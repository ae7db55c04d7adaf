#ifndef KELMORANT_SHARED_PROBEDATA_H
#define KELMORANT_SHARED_PROBEDATA_H

#include <jni.h>

class DataReader;
namespace dravencor {
class DataOutput;
}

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
  // A snapshot's probe descriptions to the Java half (AnnotationHandler.
  // putMetaData with the snapshot's version): from version 30 on u4 size and
  // that many bytes of the reader; before, the legacy buffer collected for
  // them (nothing when it is missing or empty). A size beyond what the
  // reader holds is skipped with a log line; nothing without an environment.
  static void readProbeDescription(JNIEnv* env, jobject collector, DataReader* reader, int version,
                                   dravencor::DataOutput* legacy);
};

#endif

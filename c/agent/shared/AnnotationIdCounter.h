#ifndef KELMORANT_SHARED_ANNOTATIONIDCOUNTER_H
#define KELMORANT_SHARED_ANNOTATIONIDCOUNTER_H

#include <jni.h>

class ProfilingSession;

// The process-wide counter from which the annotation ids of call-tree nodes
// are drawn (probe payloads and call sites).
extern long long lastAnnotationId;

class AnnotationIdCounter {
 public:
  // Advances lastAnnotationId by 1 under the thread monitor (4) and answers
  // the new value.
  static long long next(ProfilingSession* session, JNIEnv* env);
};

#endif

#ifndef KELMORANT_SHARED_ANNOTATIONHOTSPOTS_H
#define KELMORANT_SHARED_ANNOTATIONHOTSPOTS_H

#include <jni.h>

#include "shared/InstancePool.h"

class CallStackTree;

// The payload hot spots: kept by the Java half's PayloadHotspots singleton;
// the native side adds the back traces along the recorded call paths.
class AnnotationHotspots {
 public:
  // com/kelmorant/agent/probe/PayloadHotspots (global reference) and its
  // methods, bound once by initReferences; a missing one is a broken
  // invariant of the Java half.
  static inline jclass annotationHotspotsClass = nullptr;
  static inline jmethodID getAnnotationHotspotsMethod = nullptr;
  static inline jmethodID addAnnotationsMethod = nullptr;
  static inline jmethodID resetMethod = nullptr;
  static inline jmethodID addUnrecordedMethod = nullptr;
  static inline jmethodID getHotspotRootsBytesMethod = nullptr;
  static inline jmethodID getHotspotOriginsMethod = nullptr;

  static void initReferences(JNIEnv* env);
  // The singleton as a new local reference.
  static jobject getInstance(JNIEnv* env);
  // The next hot-spot answer is complete again (PayloadHotspots.reset with
  // the collector and true); nothing without an environment.
  static void resetDifferentialDataTransfer(JNIEnv* env, jobject collector);
  // Adds value and count along the leaf's chain of ancestors below root:
  // the leaf's call site first, then its caller's and so on up to the
  // first node without a method; missing nodes come from the pool. The
  // leaf's own step is taken even when it has no method.
  static void addBackTrace(CallStackTree* root, InstancePool<CallStackTree>& pool, CallStackTree* leaf,
                           long long value, int count);
};

#endif

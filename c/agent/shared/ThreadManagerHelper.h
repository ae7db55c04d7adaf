#ifndef KELMORANT_SHARED_THREADMANAGERHELPER_H
#define KELMORANT_SHARED_THREADMANAGERHELPER_H

#include <jni.h>

// The Java class through which the probes learn a thread's call site.
class ThreadManagerHelper {
 public:
  // com/kelmorant/agent/probe/AnnotationHandler$CallSite (a global
  // reference) and its constructor (IJ)V; null until first needed.
  static jclass callSiteClass;
  static jmethodID initMethod;

  // Looks the class and constructor up once; a missing one is a broken
  // invariant of the Java half and ends the process.
  static void initReferences(JNIEnv* env);
  // A new CallSite of the annotation id and the method record's address.
  static jobject newCallSite(JNIEnv* env, int annotationId, long long methodDesc);
};

#endif

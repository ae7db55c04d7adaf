#ifndef KELMORANT_SHARED_ANNOTATIONINSTRUMENTATION_H
#define KELMORANT_SHARED_ANNOTATIONINSTRUMENTATION_H

#include <jni.h>

#include <vector>

template <class K, class V>
class HashMap;

// The table of methods that probes, triggers and exceptional methods hook,
// keyed by method name and signature (optionally with a class).
class AnnotationInstrumentation {
 public:
  class AnnotationMethod;          // shared/AnnotationMethod.h
  class AnnotationMethodAndClass;  // shared/AnnotationMethodAndClass.h

  // One hook of a method: who asked for it (a probe id, -7 the
  // configuration's invocation methods, -8 its exceptional methods), its
  // flags, the class it is limited to and the probe type.
  struct AnnotationTask {
    int id;
    int flags;
    char* className;  // owned, slash form; null for any class
    int type;
  };
  typedef HashMap<AnnotationMethod, std::vector<AnnotationTask>> MethodMap;

  static constexpr int INVOCATION_METHOD_ID = -7;
  static constexpr int EXCEPTIONAL_METHOD_ID = -8;

  // Method name and signature to the method's tasks. Keys and vectors live
  // until the process ends; the instrumenter reads the table under the class
  // monitor (1), which every change holds too.
  static MethodMap* annotationMethodMap;

  // Appends a task to the method's vector, creating key and vector on first
  // use. An empty class name counts as none; "." becomes "/".
  static void addAnnotationMethod(const char* className, const char* methodName,
                                  const char* signature, int id, int flags, int type);
  // The Java half's probe methods: each element of methods an array of
  // three strings (class or null, name, descriptor), hooked with the id and
  // the element's type and flags. Nothing for id 0 or null arrays; elements
  // of another shape and those beyond the shorter int array are skipped.
  // Requires the class monitor (1).
  static void registerMethods(JNIEnv* env, jobjectArray methods, jintArray types, jintArray flags, int id);
  // Drops every task of the configuration's invocation and exceptional
  // methods; keys and vectors stay.
  static void removeTriggerAndExceptionalMethods();
};

#endif

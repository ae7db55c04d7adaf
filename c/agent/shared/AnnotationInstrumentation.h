#ifndef KELMORANT_SHARED_ANNOTATIONINSTRUMENTATION_H
#define KELMORANT_SHARED_ANNOTATIONINSTRUMENTATION_H

#include <jni.h>

#include <vector>

template <class K, class V>
class HashMap;

namespace dravencor {
class ClassFile;
}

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

  // The hooks a class needs: bits 1 inner hooks apply, 2 outer hooks apply,
  // 4 a hook matches but is not enabled now. Never for the agent's own
  // classes, where a probe would call itself.
  static int getAnnotationInstrType(dravencor::ClassFile* cf, const char* className, bool fromTransformer);
  // Whether a task applies to the class now (possible: whether it could,
  // whatever the configuration enables).
  static bool isEnabled(const AnnotationTask& task, const char* className, bool possible, bool fromTransformer);
  // Whether some task of the method could apply to the class.
  static bool isPossibleAnnotationClass(const char* className, const char* methodName, const char* signature);
  // Hooks of one kind (1 inner, 2 outer) into every method with enabled
  // tasks: each id its own hook, later ones outside earlier ones; a file and
  // a process probe on one method one hook (-30). Each hook calls the Java
  // callee at the entry (all arguments boxed for type below -1, the int 0
  // for -1, else the int parameter at that slot), before every return with
  // the result, and from a catch-all handler with the exception. A method
  // whose descriptor cannot be read is left alone with an error line; a
  // task type naming no int parameter refuses that hook with a warning; a
  // method without body that a class-bound probe wanted gets the no-body
  // warning. Never into the agent's own classes nor Object's constructor.
  // Requires the class monitor (1).
  static void addProfilingHooks(JNIEnv* env, dravencor::ClassFile* cf, const char* className, bool filtered,
                                bool special, bool redefining, int kind, bool fromTransformer);
};

#endif

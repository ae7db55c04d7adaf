/*
 * Caches a Java class and its constructor, then builds call site objects from them. The lookup
 * runs on the first newCallSite call if nobody called initReferences before.
 */
#include "shared/ThreadManagerHelper.h"

#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"

jclass ThreadManagerHelper::callSiteClass = nullptr;
jmethodID ThreadManagerHelper::initMethod = nullptr;

void ThreadManagerHelper::initReferences(JNIEnv* env) {
  callSiteClass =
      JniUtil::findGlobalClass(env, "com/kelmorant/agent/probe/AnnotationHandler$CallSite");
  KELMORANT_ASSERT(callSiteClass);
  initMethod = env->GetMethodID(callSiteClass, "<init>", "(IJ)V");
  KELMORANT_ASSERT(initMethod);
}

jobject ThreadManagerHelper::newCallSite(JNIEnv* env, int annotationId, long long methodDesc) {
  if (callSiteClass == nullptr) initReferences(env);
  // NewObject is variadic, so the casts give the arguments the exact widths that (IJ)V expects.
  return env->NewObject(callSiteClass, initMethod, static_cast<jint>(annotationId),
                        static_cast<jlong>(methodDesc));
}

#include "shared/AnnotationHotspots.h"

#include <string>

#include "shared/CallStackTree.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"

namespace {

const char* const COLLECTOR = "Lcom/kelmorant/agent/probe/JavaCollector;";

jmethodID bindMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jmethodID method = env->GetMethodID(cls, name, signature);
  KELMORANT_ASSERT(method != nullptr);
  return method;
}

}  // namespace

void AnnotationHotspots::initReferences(JNIEnv* env) {
  if (annotationHotspotsClass != nullptr) return;
  jclass global = JniUtil::findGlobalClass(env, "com/kelmorant/agent/probe/PayloadHotspots");
  KELMORANT_ASSERT(global != nullptr && "annotationHotspotsClassLocal");
  getAnnotationHotspotsMethod =
      env->GetStaticMethodID(global, "getPayloadHotspots", "()Lcom/kelmorant/agent/probe/PayloadHotspots;");
  KELMORANT_ASSERT(getAnnotationHotspotsMethod != nullptr && "getAnnotationHotspotsMethod");
  const std::string collector = COLLECTOR;
  addAnnotationsMethod = bindMethod(env, global, "addPayload", ("(" + collector + "Ljava/lang/String;J[J)V").c_str());
  resetMethod = bindMethod(env, global, "reset", ("(" + collector + "Z)V").c_str());
  addUnrecordedMethod = bindMethod(env, global, "addUnrecorded", ("(" + collector + "Ljava/lang/String;[J)V").c_str());
  getHotspotRootsBytesMethod = bindMethod(env, global, "getHotspotRootsBytes", "(I)[B");
  getHotspotOriginsMethod = bindMethod(env, global, "getHotspotOrigins", "(II)[[J");
  annotationHotspotsClass = global;
}

jobject AnnotationHotspots::getInstance(JNIEnv* env) {
  initReferences(env);
  jobject instance = env->CallStaticObjectMethod(annotationHotspotsClass, getAnnotationHotspotsMethod);
  JniUtil::clearException(env);
  KELMORANT_ASSERT(instance != nullptr && "annotationHotspotsObject");
  return instance;
}

void AnnotationHotspots::resetDifferentialDataTransfer(JNIEnv* env, jobject collector) {
  if (env == nullptr) return;
  jobject instance = getInstance(env);
  env->CallVoidMethod(instance, resetMethod, collector, JNI_TRUE);
  JniUtil::clearException(env);
  env->DeleteLocalRef(instance);
}

void AnnotationHotspots::addBackTrace(CallStackTree* root, InstancePool<CallStackTree>& pool, CallStackTree* leaf,
                                      long long value, int count) {
  if (leaf == nullptr) return;
  CallStackTree* current = root;
  CallStackTree* chain = leaf;
  do {
    CallStackTree* child = current->getOrAddChild(chain->getMethodDesc(), chain->getLineNumber(), &pool);
    child->addValue(value, false);
    child->addSecondValue(static_cast<unsigned int>(count), false);
    current = child;
    chain = chain->getParent();
  } while (chain != nullptr && chain->getMethodDesc() != nullptr);
}

#include "shared/ProbeData.h"

#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"

void ProbeData::initReferences(JNIEnv* env) {
  if (annotationHandlerClass != nullptr) return;
  jclass global = JniUtil::findGlobalClass(env, "com/kelmorant/agent/probe/AnnotationHandler");
  KELMORANT_ASSERT(global != nullptr && "annotationHandlerClassLocal");
  getTupleDataMethod = env->GetStaticMethodID(
      global, "getTupleData",
      "(Lcom/kelmorant/agent/probe/JavaCollector;Ljava/lang/String;[B)[Ljava/lang/Object;");
  KELMORANT_ASSERT(getTupleDataMethod != nullptr);
  getTelemetryDataMethod =
      env->GetStaticMethodID(global, "getTelemetryData", "(Lcom/kelmorant/agent/probe/JavaCollector;[B)Z");
  KELMORANT_ASSERT(getTelemetryDataMethod != nullptr);
  getMetaDataMethod =
      env->GetStaticMethodID(global, "getMetaData", "(Lcom/kelmorant/agent/probe/JavaCollector;Z)[B");
  KELMORANT_ASSERT(getMetaDataMethod != nullptr);
  putMetaDataMethod =
      env->GetStaticMethodID(global, "putMetaData", "(Lcom/kelmorant/agent/probe/JavaCollector;[BI)V");
  KELMORANT_ASSERT(putMetaDataMethod != nullptr);
  annotationHandlerClass = global;
}

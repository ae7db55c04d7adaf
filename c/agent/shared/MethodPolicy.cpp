/*
 * Fetches invocation thresholds from the Java half over JNI and stores them in the method records
 * that belong to the annotation or cumulation class record. The Java half first announces its
 * policy method through the native entry point, which binds the IDs and then refreshes the
 * registered records; a single record can also be refreshed by itself. Until the announcement a
 * refresh changes nothing. The bound IDs are process-wide and written under the class monitor,
 * which the entry point holds while each nested refresh enters it again.
 */
#include "shared/MethodPolicy.h"

#include "shared/ClassData.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/NativeLibraryState.h"
#include "shared/ProfilingSession.h"

namespace {

// The Java half's policy method and the fields of its answer, bound by the
// first announcement and kept for the process.
jclass s_recorderClass = nullptr;
// Also serves as the "announced" flag: it is tested alone, so the field IDs below have to be bound
// in the same step.
jmethodID s_getPolicyMethod = nullptr;
jfieldID s_idField = nullptr;
jfieldID s_slowRelativeField = nullptr;
jfieldID s_slowValueField = nullptr;
jfieldID s_verySlowRelativeField = nullptr;
jfieldID s_verySlowValueField = nullptr;
jfieldID s_stalledRelativeField = nullptr;
jfieldID s_stalledValueField = nullptr;

ProfilingSession* registrySession() {
  LiveClassProfilingSession* registry = LiveClassProfilingHelper::liveClassProfilingSession;
  return registry != nullptr ? registry->getSession() : nullptr;
}

// The values drop to 0 before the id and flags change and are set last, so in this thread's order
// a new relative flag never stands beside an old value.
void readPolicy(JNIEnv* env, jobject answer, MethodPolicy* policy) {
  policy->slowValue = 0;
  policy->verySlowValue = 0;
  policy->stalledValue = 0;
  policy->id = env->GetIntField(answer, s_idField);
  policy->slowRelative = env->GetBooleanField(answer, s_slowRelativeField) == JNI_TRUE;
  policy->verySlowRelative = env->GetBooleanField(answer, s_verySlowRelativeField) == JNI_TRUE;
  policy->stalledRelative = env->GetBooleanField(answer, s_stalledRelativeField) == JNI_TRUE;
  policy->slowValue = env->GetIntField(answer, s_slowValueField);
  policy->verySlowValue = env->GetIntField(answer, s_verySlowValueField);
  policy->stalledValue = env->GetIntField(answer, s_stalledValueField);
}

}  // namespace

bool MethodPolicy::isPolicyMethodKnown() { return s_getPolicyMethod != nullptr; }

void MethodPolicy::updatePolicy(MethodDesc* methodDesc, JNIEnv* env) {
  if (methodDesc == nullptr) return;
  ClassData* owner = methodDesc->classData;
  const bool annotation = owner == LiveClassProfilingHelper::annotationClassData;
  if (!annotation && owner != LiveClassProfilingHelper::cumulationClassData) return;
  ProfilingSession* session = registrySession();
  if (session == nullptr) return;
  session->enterMonitor(CLASS_MONITOR, env);
  // Tested only after entering the monitor, because the announcement writes the IDs under it; this
  // early return therefore has to leave the monitor itself.
  if (s_getPolicyMethod == nullptr || env == nullptr || methodDesc->methodName == nullptr) {
    session->exitMonitor(CLASS_MONITOR, env);
    return;
  }
  jstring name = env->NewStringUTF(methodDesc->methodName);
  jobject answer = nullptr;
  if (name != nullptr) {
    answer = env->CallStaticObjectMethod(s_recorderClass, s_getPolicyMethod,
                                         annotation ? JNI_TRUE : JNI_FALSE, name);
  }
  // Covers a failed NewStringUTF as well as an exception from the Java method. It must be cleared
  // before readPolicy(), since JNI field access is not allowed with an exception pending.
  if (env->ExceptionCheck()) {
    // A failing recorder counts as one without a policy for this record.
    env->ExceptionClear();
    if (answer != nullptr) env->DeleteLocalRef(answer);
    answer = nullptr;
  }
  if (answer != nullptr) {
    if (methodDesc->policy == nullptr) methodDesc->policy = new MethodPolicy();
    readPolicy(env, answer, methodDesc->policy);
    env->DeleteLocalRef(answer);
  } else if (methodDesc->policy != nullptr) {
    // Zero thresholds make isActive() false. The object stays allocated because the CPU recording
    // reads it without a lock.
    methodDesc->policy->slowValue = 0;
    methodDesc->policy->verySlowValue = 0;
    methodDesc->policy->stalledValue = 0;
  }
  // The entry point refreshes many records within one native call, and local references would
  // otherwise pile up until it returns to Java.
  if (name != nullptr) env->DeleteLocalRef(name);
  session->exitMonitor(CLASS_MONITOR, env);
}

extern "C" JNIEXPORT void JNICALL Java_com_kelmorant_agent_java_VedraskRecorder_updatePolicies0(
    JNIEnv* env, jclass recorderClass, jobject getPolicy, jobject id, jobject slowRelative,
    jobject slowValue, jobject verySlowRelative, jobject verySlowValue, jobject stalledRelative,
    jobject stalledValue) {
  LiveClassProfilingSession* registry = LiveClassProfilingHelper::liveClassProfilingSession;
  if (registry == nullptr) {
    NativeLibraryState::reportNotInitialized();
    return;
  }
  ProfilingSession* session = registry->getSession();
  session->enterMonitor(CLASS_MONITOR, env);
  const bool complete = getPolicy != nullptr && id != nullptr && slowRelative != nullptr &&
                        slowValue != nullptr && verySlowRelative != nullptr &&
                        verySlowValue != nullptr && stalledRelative != nullptr &&
                        stalledValue != nullptr;
  // Binds once and only from a full set; an incomplete or repeated call skips this and merely
  // refreshes the records.
  if (s_recorderClass == nullptr && complete) {
    // The passed class reference ends with this call. The global one also keeps the class loaded,
    // which the method ID needs to stay valid.
    s_recorderClass = static_cast<jclass>(env->NewGlobalRef(recorderClass));
    s_getPolicyMethod = env->FromReflectedMethod(getPolicy);
    s_idField = env->FromReflectedField(id);
    s_slowRelativeField = env->FromReflectedField(slowRelative);
    s_slowValueField = env->FromReflectedField(slowValue);
    s_verySlowRelativeField = env->FromReflectedField(verySlowRelative);
    s_verySlowValueField = env->FromReflectedField(verySlowValue);
    s_stalledRelativeField = env->FromReflectedField(stalledRelative);
    s_stalledValueField = env->FromReflectedField(stalledValue);
  }
  // By index: a policy call may load classes and so register records.
  std::vector<MethodDesc*>& records = registry->getMethodDescList();
  // The size is read anew each round, so records added during the loop get their policy too.
  for (size_t i = 0; i < records.size(); ++i) MethodPolicy::updatePolicy(records[i], env);
  session->exitMonitor(CLASS_MONITOR, env);
}

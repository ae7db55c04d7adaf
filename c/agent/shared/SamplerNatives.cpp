/*
 * Answers two queries of the Java sampler without using the JVM: one flag and one constant.
 */
#include "shared/SamplerNatives.h"

#include "shared/LiveSamplerHelper.h"

JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Sampler_shouldSample(JNIEnv*, jclass) {
  return LiveSamplerHelper::vmTelemetryRecording ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Sampler_initNative(JNIEnv*, jclass) { return JNI_TRUE; }

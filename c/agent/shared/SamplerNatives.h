#ifndef KELMORANT_SHARED_SAMPLERNATIVES_H
#define KELMORANT_SHARED_SAMPLERNATIVES_H

// The natives of the Java half's sampler that concern stack sampling.

#include <jni.h>

extern "C" {
// Whether the Java sampler is to report VM telemetry now.
JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Sampler_shouldSample(JNIEnv* env, jclass cls);
// The native side of the Java sampler is ready; always true.
JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Sampler_initNative(JNIEnv* env, jclass cls);
}

#endif

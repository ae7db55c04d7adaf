#ifndef KELMORANT_SHARED_RECORDINGCONTROLNATIVES_H
#define KELMORANT_SHARED_RECORDINGCONTROLNATIVES_H

// The controller's switches of the call tracer, method statistics, monitor
// and thread-state recording and its thread dump, and the Java half's
// declarations of a thread's state, with their plain functions.
//
// Without a running session: the tracer and statistics switches log once
// that the library was not initialised and do nothing; the state
// declarations, and the monitor switch when it sets thresholds, act for a
// thread this instance cannot know and end the process (status 1); the
// thread-state switch and the dump do nothing; switching monitor recording
// off needs no session.

#include <jni.h>

extern "C" {
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startCallTracer0(JNIEnv* env, jclass cls, jint cap,
                                                                              jboolean recordFiltered,
                                                                              jboolean reset);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopCallTracer0(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startMethodStatsRecording0(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopMethodStatsRecording0(JNIEnv* env, jclass cls);
// A negative blocking threshold keeps both thresholds as they are.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startMonitorRecording0(JNIEnv* env, jclass cls,
                                                                                    jint blockingThreshold,
                                                                                    jint waitingThreshold);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopMonitorRecording0(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startThreadProfiling0(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopThreadProfiling0(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_triggerThreadDump0(JNIEnv* env, jclass cls);
// Modes: 1 runnable, 2 waiting, 3 blocking, 5 network I/O; others keep the
// shown state. Declarations nest.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_setOverrideThreadStatus(JNIEnv* env, jclass cls, jint mode);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_resetOverrideThreadStatus(JNIEnv* env, jclass cls);
}

// Plain functions with the behaviour of the natives above.
JNIEXPORT void startCallTracer(int cap, bool recordFiltered, bool reset, JNIEnv* env);
JNIEXPORT void stopCallTracer(JNIEnv* env);
JNIEXPORT void startMethodStatsRecording(JNIEnv* env);
JNIEXPORT void stopMethodStatsRecording(JNIEnv* env);
JNIEXPORT void setMonitorProfiling(bool on, int blockingThreshold, int waitingThreshold, JNIEnv* env);
JNIEXPORT void triggerThreadDump(JNIEnv* env);
JNIEXPORT void setOverrideThreadStatus(JNIEnv* env, int mode);
JNIEXPORT void resetOverrideThreadStatus(JNIEnv* env);

#endif

#ifndef KELMORANT_SHARED_CPURECORDINGNATIVES_H
#define KELMORANT_SHARED_CPURECORDINGNATIVES_H

// The CPU recording natives of the Java half with their plain functions: the
// controller's CPU recording switch, the report of the agent's main thread,
// and the lock manager's monitor reports, which record nothing. Without a
// running session the switch and the report log once that the library was
// not initialised and do nothing.

#include <jni.h>

extern "C" {
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startCPURecording0(JNIEnv* env, jclass cls,
                                                                                jboolean reset);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopCPURecording0(JNIEnv* env, jclass cls);
// Once per process: the calling thread runs the application's main method.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_agentMainThreadStarted(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_registerContendedEnter(JNIEnv* env, jclass cls,
                                                                                 jobject monitor, jobject owner);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_registerContendedEntered(JNIEnv* env, jclass cls,
                                                                                   jobject monitor);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_handleSleep(JNIEnv* env, jclass cls,
                                                                      jboolean entering);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_registerWait(JNIEnv* env, jclass cls, jobject monitor);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_LockManager_registerWaited(JNIEnv* env, jclass cls, jobject monitor);
}

// Plain functions with the behaviour of the natives above.
JNIEXPORT void startCPURecording(bool reset, JNIEnv* env);
JNIEXPORT void stopCPURecording(JNIEnv* env);
JNIEXPORT void agentMainThreadStarted(JNIEnv* env);
JNIEXPORT void registerContendedEnter(JNIEnv* env, jobject cls, jobject monitor, jobject owner);
JNIEXPORT void registerContendedEntered(JNIEnv* env, jobject cls, jobject monitor);
JNIEXPORT void handleSleep(JNIEnv* env, jobject cls, bool entering);
JNIEXPORT void registerWait(JNIEnv* env, jobject cls, jobject monitor);
JNIEXPORT void registerWaited(JNIEnv* env, jobject cls, jobject monitor);

#endif

#ifndef KELMORANT_SHARED_INSTRUMENTATIONCALLEENATIVES_H
#define KELMORANT_SHARED_INSTRUMENTATIONCALLEENATIVES_H

// The natives that rewritten code reaches through the Java callee, the
// Java half's exceptional-method mark, sleep and thread name, and the
// plain functions with the same work for native callers.
//
// A thread handle is a recorder handed out by createThreadManager; 0, or a
// number never handed out, makes the callee look the calling thread up.
// Method id 0 at an entry answers 0. Without a running session every one of
// them except createThreadManager, resetThreadManager, runnableSleep and
// setThreadName acts for a thread this instance cannot know and ends the
// process (status 1).

#include <jni.h>

extern "C" {
JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_enterMethod(JNIEnv* env, jclass cls,
                                                                                jint methodId, jshort line,
                                                                                jboolean explicitEntry,
                                                                                jlong threadHandle,
                                                                                jboolean recordTime);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_enterFilteredMethod(JNIEnv* env, jclass cls,
                                                                                        jint methodId, jshort line,
                                                                                        jlong threadHandle);
JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_InstrumentationCallee_exitMethod(JNIEnv* env, jclass cls,
                                                                                jint methodId, jlong threadHandle);
JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_InstrumentationCallee_exitFilteredMethod(JNIEnv* env, jclass cls,
                                                                                        jint methodId,
                                                                                        jlong threadHandle);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_exceptionHandlerMethod(JNIEnv* env, jclass cls,
                                                                                           jint methodId,
                                                                                           jlong threadHandle);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_lineNumberHint(JNIEnv* env, jclass cls,
                                                                                   jint line, jlong threadHandle);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_netIOMethod(JNIEnv* env, jclass cls, jint flag,
                                                                                jlong threadHandle);
JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_InstrumentationCallee_createThreadManager(JNIEnv* env, jclass cls,
                                                                                         jlong ignored,
                                                                                         jobject thread);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCallee_resetThreadManager(JNIEnv* env, jclass cls,
                                                                                       jlong threadHandle);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_enterExceptionalMethod(JNIEnv* env, jclass cls);
// Sleeps the milliseconds (nothing for 0 or less).
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_runnableSleep(JNIEnv* env, jclass cls, jint milliseconds);
// Does nothing: thread names reach the agent from the VM.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_setThreadName(JNIEnv* env, jclass cls, jobject thread,
                                                                    jstring name);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_exitAnnotationMethod(JNIEnv* env, jclass cls,
                                                                                           jlong probeMethod,
                                                                                           jlong threadHandle);
}

// The entry of a method id, answering its time stamp (0: nothing timed).
JNIEXPORT long long agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered, bool explicitEntry,
                                     long long threadHandle, bool recordTime);
JNIEXPORT long long agentMethodExit(JNIEnv* env, int methodId, bool filtered, long long threadHandle);
JNIEXPORT void agentMethodExceptionHandler(JNIEnv* env, int methodId, long long threadHandle);
JNIEXPORT void exitAnnotationMethod(JNIEnv* env, long long probeMethod, long long threadHandle);
JNIEXPORT void enterExceptionalMethod(JNIEnv* env);
JNIEXPORT void setThreadName(JNIEnv* env, jobject thread, const char* name);

#endif

#ifndef KELMORANT_SHARED_HEAPRECORDINGNATIVES_H
#define KELMORANT_SHARED_HEAPRECORDINGNATIVES_H

// The allocation recording switch and the heap-dump trigger of the Java
// controller and of hosts. Without a running session they log once that
// the library was not initialised and do nothing.

#include <jni.h>

extern "C" {
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startAllocRecording0(JNIEnv* env, jobject controller,
                                                                                  jboolean reset);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopAllocRecording0(JNIEnv* env, jobject controller);
// Static: optionA, optionC, primitiveData, optionB.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_triggerHeapDump0(JNIEnv* env, jclass controller,
                                                                              jboolean optionA, jboolean optionC,
                                                                              jboolean primitiveData,
                                                                              jboolean optionB);
}

// Takes a heap dump as the heap-dump command does, the result ignored.
JNIEXPORT void triggerHeapDump(bool optionA, bool optionC, bool primitiveData, bool optionB, JNIEnv* env);

JNIEXPORT void startAllocRecording(bool reset, JNIEnv* env);
JNIEXPORT void stopAllocRecording(JNIEnv* env);

#endif

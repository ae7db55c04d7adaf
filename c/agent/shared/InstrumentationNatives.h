#ifndef KELMORANT_SHARED_INSTRUMENTATIONNATIVES_H
#define KELMORANT_SHARED_INSTRUMENTATIONNATIVES_H

// The instrumentation's natives of the Java half: component registration
// through Agent, the Java transformer of the start-up without the VM
// profiling interface (class rewriting, method ids and names), and the
// entries that have nothing to do; with the plain functions a host calls.

#include <jni.h>

extern "C" {
// The class's component type on both class registries (dotted name).
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_registerComponentType(JNIEnv* env, jclass cls, jstring className,
                                                                            jint type);
// The first display name of a class and its component type.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_registerDisplayName(JNIEnv* env, jclass cls, jstring className,
                                                                          jstring displayName, jint type);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_retransform(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_InstrumentationCalleeSimple_registerAllocation0(JNIEnv* env,
                                                                                               jclass cls,
                                                                                               jobject object,
                                                                                               jint dimensions);
// New class bytes for the transformer, or null when the class stays as it
// is (or no class part exists); a component type above 0 goes to result[0].
JNIEXPORT jbyteArray JNICALL Java_com_kelmorant_agent_java_Transformer_transform0(JNIEnv* env, jclass cls,
                                                                                   jobject unused, jclass redefined,
                                                                                   jbyteArray classBytes,
                                                                                   jboolean accepts, jintArray result);
// The id every method of the class pushes in transformer mode; 0 without a
// session.
JNIEXPORT jint JNICALL Java_com_kelmorant_agent_java_Transformer_getMethodId0(JNIEnv* env, jclass cls,
                                                                              jstring className);
// The method name behind an id, or null.
JNIEXPORT jstring JNICALL Java_com_kelmorant_agent_java_Transformer_getMethodName0(JNIEnv* env, jclass cls, jint id);

// Plain functions with the behaviour of the natives of the same name.
JNIEXPORT void registerComponentType(const char* className, int type);
JNIEXPORT void registerDisplayName(const char* className, const char* displayName, int type);
// Runs the class-load driver over class bytes without any monitor; answers
// the component type code, 0 without a class part (nothing written).
JNIEXPORT int instrumentClass(JNIEnv* env, unsigned char* bytes, int length, unsigned char** newBytes,
                              int* newLength);
JNIEXPORT void retransform(JNIEnv* env, jclass cls);
}

#endif

#ifndef KELMORANT_SHARED_PROBEHANDLERNATIVES_H
#define KELMORANT_SHARED_PROBEHANDLERNATIVES_H

// The probe handler's natives (payload entry, payload figures, call site),
// the registration of probe methods, and the plain functions with the same
// work for native callers.
//
// A thread handle is a recorder handed out by createThreadManager; 0, or a
// number that names no recorder, acts for the calling thread. Without a
// running session each of them ends the process as a different instance of
// the library would.

#include <jni.h>

extern "C" {
// The payload method's record as a handle; 0 for a null name.
JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_enterAnnotationMethod(JNIEnv* env, jclass cls,
                                                                                             jstring name,
                                                                                             jlong threadHandle,
                                                                                             jboolean lookUpOnly);
// The seven payload figures into out; a null or short array gets what fits.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_fillAnnotationInfo(
    JNIEnv* env, jclass cls, jlongArray out, jint unused1, jboolean withCallSite, jlong threadHandle, jint unused2,
    jlongArray unusedArray);
JNIEXPORT jobject JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_getCallSite(JNIEnv* env, jclass cls,
                                                                                     jlong threadHandle);
// Each element of methods names one probe method (class or null, name,
// descriptor), hooked with the id and the element's flags and type. Null
// arrays, elements of another shape and an id of 0 register nothing.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_registerAnnotationMethods(JNIEnv* env, jclass cls,
                                                                              jobjectArray methods, jintArray types,
                                                                              jintArray flags, jint id);
}

JNIEXPORT long long enterAnnotationMethod(JNIEnv* env, const char* name, long long threadHandle,
                                          unsigned char lookUpOnly);
// Fills seven values at out.
JNIEXPORT void fillAnnotationInfo(JNIEnv* env, long long* out, int unused1, bool withCallSite, long long threadHandle,
                                  int unused2, jlongArray unusedArray);
JNIEXPORT jobject getCallSite(JNIEnv* env, long long threadHandle);

#endif

#ifndef KELMORANT_SHARED_TELEMETRYNATIVES_H
#define KELMORANT_SHARED_TELEMETRYNATIVES_H

// The telemetry natives of the Java half's sampler and controller with
// their plain functions: the custom column descriptions, the sampling call
// that appends a row, the sampler's queries and the VM telemetry switch.

#include <jni.h>

extern "C" {
// The sampling call of the Java half's sampler: two heap figures in bytes
// and the custom values. Without a running session of this library the
// process ends (NativeLibraryState::exitAsDifferentInstance).
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Sampler_doSampling(JNIEnv* env, jclass cls, jlong heapFigure1,
                                                                  jlong heapFigure2, jintArray custom);
// Registers the custom columns: as many as the shortest of the three
// arrays holds; a null name is "[unknown]"; a null array ignores the call.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Sampler_initDescriptions(JNIEnv* env, jclass cls, jobjectArray names,
                                                                        jintArray types, jlongArray values);
JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Sampler_initNative(JNIEnv* env, jclass cls);
// Whether VM telemetry is recorded (false before a session exists).
JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Sampler_shouldSample(JNIEnv* env, jclass cls);
// The VM telemetry switch; before a session exists it does nothing.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_startVMTelemetryRecording0(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_stopVMTelemetryRecording0(JNIEnv* env, jclass cls);
}

// Registers `count` custom descriptions once the session has its sampler
// part, waiting for it in 100 ms steps until the VM shuts down. Without a
// session it logs once that the library was not initialised.
JNIEXPORT void addTelemetryDescriptions(int* types, const char** names, long long* values, int count, JNIEnv* env);
// The sampling call for native callers; true when there is no sampler part
// yet, else whether telemetry is recorded. Without a session the process
// ends, as for the native.
JNIEXPORT bool doJavaSampling(long long heapFigure1, long long heapFigure2, int* custom, int count, JNIEnv* env);
JNIEXPORT void setVMTelemetryRecording(bool on, JNIEnv* env);

#endif

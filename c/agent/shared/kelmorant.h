#ifndef KELMORANT_SHARED_KELMORANT_H
#define KELMORANT_SHARED_KELMORANT_H

// The library's entry points: the VM's agent entry, the host entries, the
// JVMPI event callback, the Java half's start-up and communication entry.

#include <jni.h>

#include "platform/jvmpi.h"

class LiveProfilingSession;

extern "C" {
// Called by the VM with the option text after the library path (may be
// null); returns 0.
JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void* reserved);
// Starts the agent from a host; with attach, the VM is already running.
JNIEXPORT int initKelmorant(char* options, JavaVM* vm, bool attach);
// Removes the agent file when one is named; returns 0.
JNIEXPORT int cleanupKelmorant();
// The JVMPI event callback.
JNIEXPORT void notifyEventC(JVMPI_Event* event);

JNIEXPORT void JNICALL Java_com_kelmorant_agent_java_JavaAgentManager_init0(JNIEnv* env, jclass cls,
                                                                          jstring options,
                                                                          jobjectArray monitors);
// 0 with JVMPI, else the process id.
JNIEXPORT jint JNICALL Java_com_kelmorant_agent_java_JavaAgentManager_getPid(JNIEnv* env, jclass cls);
// Serves front ends on the calling Java thread until the agent stops.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_enterCommunication(JNIEnv* env, jclass cls,
                                                                       jobject communication,
                                                                       jint port);
}

// As the native Agent.enterCommunication, for a host that links the library.
JNIEXPORT void enterCommunication(JNIEnv* env, jobject communication, int port);

namespace kelmorant {

// The session an entry point of this library instance initialised, or null;
// natives that need a session test it (NativeLibraryState reports its absence).
LiveProfilingSession* initializedSession();

}  // namespace kelmorant

#endif

#ifndef KELMORANT_SHARED_AGENTCORENATIVES_H
#define KELMORANT_SHARED_AGENTCORENATIVES_H

// The agent core's natives of the Java half (configuration and mode
// queries, the clock, bookmarks, raw data writes, debug output, the
// inclusive class filter, snapshot saving) and of the front end's snapshot
// loader, with the plain functions that serve a host linking the library.
// Natives that need the running session report its absence once per process
// (NativeLibraryState) and give their neutral result. File names arrive as
// byte arrays: the name's bytes, usually ended by a zero byte.

#include <jni.h>

extern "C" {
// out[0] := the configuration file's name as bytes (null when the
// configuration came from the front end), out[1] := the configuration text
// received from the front end (or null); returns the session id. Both null
// and 0 without a configuration that was read and received.
JNIEXPORT jint JNICALL Java_com_kelmorant_agent_Agent_getConfig(JNIEnv* env, jclass cls, jobjectArray out);
JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Agent_hasConfig(JNIEnv* env, jclass cls);
JNIEXPORT jint JNICALL Java_com_kelmorant_agent_Agent_getPort(JNIEnv* env, jclass cls);
JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Agent_isOffline(JNIEnv* env, jclass cls);
JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_Agent_isJvmti11(JNIEnv* env, jclass cls);
// Null without a script directory; else its temporary flag (1 or 0), then
// the name's bytes, without terminator.
JNIEXPORT jbyteArray JNICALL Java_com_kelmorant_agent_Agent_getScriptDirName(JNIEnv* env, jclass cls);
// The agent clock in microseconds; -1 when the clock fails.
JNIEXPORT jlong JNICALL Java_com_kelmorant_agent_Agent_getCounter(JNIEnv* env, jclass cls);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_updateVmStartTime0(JNIEnv* env, jclass cls);
// A bookmark at the present time, once a configuration made the sampler part.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_addBookmark(JNIEnv* env, jclass cls, jstring text);
// Appends data[offset, offset + length) to the writer the handle names
// (WriterHandles); a range outside the array or an unknown handle writes
// nothing.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_Agent_writeData(JNIEnv* env, jclass cls, jlong writer,
                                                             jbyteArray data, jint offset, jint length);
// The text into the debug file, as data, not as a format.
JNIEXPORT void JNICALL Java_com_kelmorant_agent_util_MessageUtil_debugOut0(JNIEnv* env, jclass cls,
                                                                        jstring text);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_setInclusiveFilter0(JNIEnv* env, jclass cls,
                                                                                jobjectArray filters);
JNIEXPORT void JNICALL Java_com_kelmorant_agent_ControllerImpl_saveSnapshot0(JNIEnv* env, jclass cls,
                                                                          jbyteArray fileName, jobject o,
                                                                          jboolean flag);
JNIEXPORT jboolean JNICALL Java_com_kelmorant_agent_java_VedraskRecorder_createVedraskSnapshot(
    JNIEnv* env, jclass cls, jbyteArray fileName, jobject o, jboolean savePayloads, jobjectArray payloadNames);
// The id's 8 bytes in native byte order into target[0..8); 8, or 0 (and
// nothing written) for a target shorter than 8 bytes.
JNIEXPORT jint JNICALL Java_com_kelmorant_agent_probe_AnnotationHandler_getSnapshotId(JNIEnv* env, jclass cls,
                                                                                   jbyteArray target,
                                                                                   jlong id);
// Loads a snapshot file and serves one front-end connection on the port;
// 1, or 0 when the connection could not be listened for. Needs no agent.
JNIEXPORT jbyte JNICALL Java_com_kelmorant_core_comm_internal_LoadPerformer_loadSnapshot(
    JNIEnv* env, jclass cls, jbyteArray snapshotFileName, jint port, jint mask, jobject o,
    jbyteArray heapDumpFileName);
}

// Plain functions with the behaviour of the natives of the same name.
// Outputs the received configuration text, the configuration file's name and
// the session id (null, null, 0 without a read and received configuration).
JNIEXPORT void getConfig(const char** xml, const char** fileName, int* sessionId);
JNIEXPORT bool hasConfig();
JNIEXPORT char* getScriptDirName(bool& temporary);
JNIEXPORT void addBookmark(const char* text);

#endif

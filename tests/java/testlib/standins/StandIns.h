// Reading what the Java stand-ins recorded and configuring what they answer.
// Keys of answers are "Class.method" as documented in tests/java/README.md.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standins/Jvm.h"

namespace standins {

// Puts every stand-in back into its initial state (calls, answers, queued frames).
void reset(JNIEnv* env);

// A test case's clean start: the calling thread's environment (as attach())
// with the stand-ins reset and the VM's output so far taken. Null when there
// is no VM.
JNIEnv* attachFresh(const JvmOptions& options = {});

// Calls received, oldest first, as texts like "Agent.setCpuRecording(true,false)".
std::vector<std::string> calls(JNIEnv* env);
std::vector<std::string> takeCalls(JNIEnv* env);  // and forgets them
void clearCalls(JNIEnv* env);
int countCalls(JNIEnv* env, const std::string& prefix);
// Argument `index` of call `call` as a local reference, or null.
jobject callArgument(JNIEnv* env, int call, int index);
// The same argument read as a byte array (empty when it is not one).
std::vector<uint8_t> byteArgument(JNIEnv* env, int call, int index);

void setAnswerBool(JNIEnv* env, const char* key, bool value);
void setAnswerInt(JNIEnv* env, const char* key, int32_t value);
void setAnswerLong(JNIEnv* env, const char* key, int64_t value);
void setAnswerString(JNIEnv* env, const char* key, const char* value);  // null answers null
void setAnswerBytes(JNIEnv* env, const char* key, const std::vector<uint8_t>& value);
void setAnswerObject(JNIEnv* env, const char* key, jobject value);
void clearAnswers(JNIEnv* env);

// The Java-buffer channel (agent port 0): request frames in, reply bytes out.
void queueFrame(JNIEnv* env, const std::vector<uint8_t>& frame);
void setFramesBlocking(JNIEnv* env, bool blocking);  // readCommand waits for frames
void closeFrames(JNIEnv* env);                       // ends a waiting readCommand
std::vector<uint8_t> takeWritten(JNIEnv* env);

}  // namespace standins

/*
 * Sends each chunk to Java through one static call, passing native memory as a direct buffer so
 * that nothing is copied on this side. The constructor wraps the inherited buffer and then
 * resolves the class and method handles, which all instances share and mdSend relies on. A failed
 * wrap or call is reported through setError, whereas a missing class or method aborts the process.
 */
#include "shared/JavaDataWriter.h"

#include "shared/KelmorantAssert.h"

const char* const JavaDataWriter::JAVA_COMMUNICATION_CLASS =
    "com/kelmorant/agent/java/JavaCommunication";
jclass JavaDataWriter::javaCommunicationClass = nullptr;
jmethodID JavaDataWriter::writeMethod = nullptr;

JavaDataWriter::JavaDataWriter(JNIEnv* env, jobject javaObject)
    : DataWriter(env, javaObject), _byteBuffer(nullptr) {
  jobject local = env->NewDirectByteBuffer(const_cast<unsigned char*>(getBuffer()), BUFFER_SIZE);
  if (local != nullptr) {
    _byteBuffer = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
  }
  // Covers both a failed wrap and a failed global reference; the exception has to go before
  // initMethods makes further JNI calls.
  if (_byteBuffer == nullptr) {
    env->ExceptionClear();
    setError();
  }
  initMethods(env);
}

JavaDataWriter::~JavaDataWriter() {
  if (_byteBuffer != nullptr) getJNIEnv()->DeleteGlobalRef(_byteBuffer);
}

void JavaDataWriter::initMethods(JNIEnv* env) {
  if (javaCommunicationClass != nullptr && writeMethod != nullptr) return;
  jclass javaCommunicationClassLocal = env->FindClass(JAVA_COMMUNICATION_CLASS);
  KELMORANT_ASSERT(javaCommunicationClassLocal != nullptr);
  javaCommunicationClass = static_cast<jclass>(env->NewGlobalRef(javaCommunicationClassLocal));
  env->DeleteLocalRef(javaCommunicationClassLocal);
  writeMethod = env->GetStaticMethodID(javaCommunicationClass, "write", "(Ljava/nio/ByteBuffer;I)V");
  KELMORANT_ASSERT(writeMethod != nullptr);
}

int JavaDataWriter::mdSend(const void* data, int length) {
  if (length < 1) return 0;
  JNIEnv* env = getJNIEnv();
  jobject buffer = _byteBuffer;
  jobject temporary = nullptr;
  if (data != getBuffer()) {
    temporary = env->NewDirectByteBuffer(const_cast<void*>(data), length);
    buffer = temporary;
  }
  if (buffer == nullptr) {
    env->ExceptionClear();
    setError();
    return -1;
  }
  // The length travels separately because the shared buffer's capacity stays BUFFER_SIZE: a
  // 10-byte chunk passes the whole buffer and the number 10.
  env->CallStaticVoidMethod(javaCommunicationClass, writeMethod, buffer, static_cast<jint>(length));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    setError();
  }
  if (temporary != nullptr) env->DeleteLocalRef(temporary);
  return length;
}

#include "shared/LiveCommunicatorHelper.h"

#include "shared/KelmorantAssert.h"

int LiveCommunicatorHelper::port = 0;
jclass LiveCommunicatorHelper::javaCommunicationClass = nullptr;
jmethodID LiveCommunicatorHelper::readCommandMethod = nullptr;
jclass LiveCommunicatorHelper::bufferClass = nullptr;
jmethodID LiveCommunicatorHelper::limitMethod = nullptr;

void LiveCommunicatorHelper::initMethods(JNIEnv* env) {
  if (javaCommunicationClass != nullptr && limitMethod != nullptr) {
    return;  // bound by an earlier connection; the classes stay the same
  }
  jclass javaCommunicationClassLocal = env->FindClass("com/kelmorant/agent/java/JavaCommunication");
  KELMORANT_ASSERT(javaCommunicationClassLocal != nullptr);
  javaCommunicationClass = static_cast<jclass>(env->NewGlobalRef(javaCommunicationClassLocal));
  env->DeleteLocalRef(javaCommunicationClassLocal);
  readCommandMethod =
      env->GetStaticMethodID(javaCommunicationClass, "readCommand", "()Ljava/nio/ByteBuffer;");
  KELMORANT_ASSERT(readCommandMethod != nullptr);
  jclass bufferClassLocal = env->FindClass("java/nio/Buffer");
  KELMORANT_ASSERT(bufferClassLocal != nullptr);
  bufferClass = static_cast<jclass>(env->NewGlobalRef(bufferClassLocal));
  env->DeleteLocalRef(bufferClassLocal);
  limitMethod = env->GetMethodID(bufferClass, "limit", "()I");
  KELMORANT_ASSERT(limitMethod != nullptr);
}

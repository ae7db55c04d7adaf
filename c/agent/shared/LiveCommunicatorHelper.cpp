/*
 * Binds the Java classes and method ids that LiveCommunicator needs to fetch request frames and
 * their lengths when it runs with port 0. They are static, so one binding serves later
 * connections, and initMethods must run before the first frame is requested.
 */
#include "shared/LiveCommunicatorHelper.h"

#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"

int LiveCommunicatorHelper::port = 0;
jclass LiveCommunicatorHelper::javaCommunicationClass = nullptr;
jmethodID LiveCommunicatorHelper::readCommandMethod = nullptr;
jclass LiveCommunicatorHelper::bufferClass = nullptr;
jmethodID LiveCommunicatorHelper::limitMethod = nullptr;

void LiveCommunicatorHelper::initMethods(JNIEnv* env) {
  // limitMethod is bound last, so finding it set means the earlier lookups were completed too.
  if (javaCommunicationClass != nullptr && limitMethod != nullptr) {
    return;  // bound by an earlier connection; the classes stay the same
  }
  javaCommunicationClass =
      JniUtil::findGlobalClass(env, "com/kelmorant/agent/java/JavaCommunication");
  KELMORANT_ASSERT(javaCommunicationClass != nullptr);
  readCommandMethod =
      env->GetStaticMethodID(javaCommunicationClass, "readCommand", "()Ljava/nio/ByteBuffer;");
  KELMORANT_ASSERT(readCommandMethod != nullptr);
  bufferClass = JniUtil::findGlobalClass(env, "java/nio/Buffer");
  KELMORANT_ASSERT(bufferClass != nullptr);
  limitMethod = env->GetMethodID(bufferClass, "limit", "()I");
  KELMORANT_ASSERT(limitMethod != nullptr);
}

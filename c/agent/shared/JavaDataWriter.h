#ifndef KELMORANT_SHARED_JAVADATAWRITER_H
#define KELMORANT_SHARED_JAVADATAWRITER_H

#include "shared/DataWriter.h"

// Hands its chunks to the agent's Java half: the static method
// "write(Ljava/nio/ByteBuffer;I)V" of com/kelmorant/agent/java/JavaCommunication
// receives a direct buffer whose first n bytes are the chunk and must take
// them before it returns. The writer's own buffer is wrapped once, at
// construction; larger blocks get a temporary wrapper. A Java exception
// thrown by the call is cleared and sets the error flag.
//
// Used only on the thread whose JNI environment built it. The class and the
// method are resolved once per process; their absence is a broken invariant.
class JavaDataWriter : public DataWriter {
 public:
  static const char* const JAVA_COMMUNICATION_CLASS;  // "com/kelmorant/agent/java/JavaCommunication"

  JavaDataWriter(JNIEnv* env, jobject javaObject);
  ~JavaDataWriter() override;

  int mdSend(const void* data, int length) override;

  // Resolves javaCommunicationClass and writeMethod unless already done.
  static void initMethods(JNIEnv* env);

  static jclass javaCommunicationClass;  // global reference
  static jmethodID writeMethod;

 private:
  jobject _byteBuffer;  // global reference to the direct buffer over the writer's buffer
};

#endif

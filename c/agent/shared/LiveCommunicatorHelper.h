#ifndef KELMORANT_SHARED_LIVECOMMUNICATORHELPER_H
#define KELMORANT_SHARED_LIVECOMMUNICATORHELPER_H

#include <jni.h>

// Static state of the live communicators: the port of the latest one and
// the Java classes of the Java-buffer mode (port 0), in which the Java half's
// JavaCommunication.readCommand hands over one request frame per direct
// buffer.
class LiveCommunicatorHelper {
 public:
  static int port;
  static jclass javaCommunicationClass;  // global reference
  static jmethodID readCommandMethod;    // static ()Ljava/nio/ByteBuffer;
  static jclass bufferClass;             // java/nio/Buffer, global reference
  static jmethodID limitMethod;          // ()I

  // Binds the four references unless already bound; a missing one is a
  // broken invariant of the Java half and ends the process.
  static void initMethods(JNIEnv* env);
  static int getPort() { return port; }
};

#endif

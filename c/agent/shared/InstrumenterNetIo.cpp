// The socket classes and methods of the JDK and of a few application servers
// whose time counts as net I/O.
#include <cstring>

#include "shared/ClassData.h"
#include "shared/Instrumenter.h"
#include "shared/MethodDesc.h"

// Names are in slash form and isNetIoClass compares them whole, so a dotted name never matches.
// The 13 classes are the same ones that NET_IO_METHODS uses; a class put in only one table makes
// the two tests disagree about it. Keep the declared size equal to the number of names, since a
// missing one would be a null passed to strcmp.
const char* const Instrumenter::NET_IO_CLASSES[13] = {
    "java/net/SocketOutputStream",     "java/net/SocketInputStream",
    "java/net/PlainSocketImpl",        "java/net/AbstractPlainSocketImpl",
    "sun/nio/ch/SocketChannelImpl",    "sun/nio/ch/ServerSocketChannelImpl",
    "sun/nio/ch/SelectorImpl",         "java/net/DatagramSocket",
    "weblogic/socket/PosixSocketMuxer", "weblogic/socket/NTSocketMuxer",
    "com/ibm/io/async/AsyncLibrary",   "org/apache/tomcat/jni/Socket",
    "org/apache/tomcat/jni/Poll"};

const Instrumenter::NetIoMethod Instrumenter::NET_IO_METHODS[21] = {
    {"java/net/SocketOutputStream", "socketWrite", "([BII)V"},
    {"java/net/SocketInputStream", "read", "([BII)I"},
    {"java/net/AbstractPlainSocketImpl", "doConnect", "(Ljava/net/InetAddress;II)V"},
    {"java/net/AbstractPlainSocketImpl", "listen", "(I)V"},
    {"java/net/AbstractPlainSocketImpl", "accept", "(Ljava/net/SocketImpl;)V"},
    {"java/net/AbstractPlainSocketImpl", "close", "()V"},
    {"java/net/PlainSocketImpl", "doConnect", "(Ljava/net/InetAddress;II)V"},
    {"java/net/PlainSocketImpl", "listen", "(I)V"},
    {"java/net/PlainSocketImpl", "accept", "(Ljava/net/SocketImpl;)V"},
    {"java/net/PlainSocketImpl", "close", "()V"},
    {"sun/nio/ch/SocketChannelImpl", "read", nullptr},
    {"sun/nio/ch/SocketChannelImpl", "write", nullptr},
    {"sun/nio/ch/ServerSocketChannelImpl", "accept", nullptr},
    {"sun/nio/ch/SelectorImpl", "select", "(J)I"},
    {"java/net/DatagramSocket", "receive", nullptr},
    {"java/net/DatagramSocket", "send", nullptr},
    {"weblogic/socket/PosixSocketMuxer", "processSockets", nullptr},
    {"weblogic/socket/NTSocketMuxer", "processSockets", nullptr},
    {"com/ibm/io/async/AsyncLibrary", "aio_getioev2", nullptr},
    {"org/apache/tomcat/jni/Socket", nullptr, nullptr},
    {"org/apache/tomcat/jni/Poll", nullptr, nullptr},
};

bool Instrumenter::isNetIoClass(const char* className) {
  if (className == nullptr) return false;
  for (const char* name : NET_IO_CLASSES) {
    if (std::strcmp(name, className) == 0) return true;
  }
  return false;
}

// Tries the rows in order and answers true at the first whose non-null columns all match; a record
// without a class name matches nothing.
bool Instrumenter::isNetIoMethod(const MethodDesc* methodDesc) {
  if (methodDesc == nullptr || methodDesc->classData == nullptr || methodDesc->classData->className == nullptr) {
    return false;
  }
  for (const NetIoMethod& method : NET_IO_METHODS) {
    if (!isEqualWithoutSlash(method.className, methodDesc->classData->className)) continue;
    // A row that names a method rejects a record whose name is null; the signature test below
    // works the same way.
    if (method.methodName != nullptr &&
        (methodDesc->methodName == nullptr || std::strcmp(method.methodName, methodDesc->methodName) != 0)) {
      continue;
    }
    if (method.signature != nullptr && (methodDesc->methodSignature == nullptr ||
                                        std::strcmp(method.signature, methodDesc->methodSignature) != 0)) {
      continue;
    }
    return true;
  }
  return false;
}

/*
 * Sends a chunk in a loop, because the kernel may take only part of it per call.
 */
#include "shared/SocketDataWriter.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

SocketDataWriter::SocketDataWriter(JNIEnv* env, jobject javaObject, int socket)
    : DataWriter(env, javaObject), _socket(socket) {}

int SocketDataWriter::mdSend(const void* data, int length) {
  if (length < 1) return 0;
  const char* bytes = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    const ssize_t result =
        ::send(_socket, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      setError();
      return -1;
    }
    // If 4 of 10 bytes went out, the next send starts at offset 4 with 6 left.
    sent += static_cast<int>(result);
  }
  return sent;
}

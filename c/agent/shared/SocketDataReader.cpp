/*
 * Fills the caller's buffer from one socket receive, which may deliver fewer bytes than asked for.
 */
#include "shared/SocketDataReader.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

int SocketDataReader::mdRead(char* buffer, int length) {
  if (length < 1) return 0;
  ssize_t result;
  do {
    result = ::recv(_socket, buffer, static_cast<size_t>(length), 0);
  } while (result < 0 && errno == EINTR);
  // A receive time-out also lands here.
  if (result < 1) setError();
  return static_cast<int>(result);
}

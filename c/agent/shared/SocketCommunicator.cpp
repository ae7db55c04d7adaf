/*
 * Listens on the port, accepts clients one at a time and keeps the first that passes the
 * handshake. establishConnection() drives this: it obtains the listening socket, then repeats
 * accept, handshake() and dropClient() until a client passes or accept fails. handshake() builds
 * the writer and reader over the client socket, and dropClient() takes them down again, so each
 * attempt starts with new streams. The listening socket stays open across rejected clients, until
 * closeSockets() closes it.
 */
#include "shared/SocketCommunicator.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "shared/AgentSwitches.h"
#include "shared/LiveProfiling.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSession.h"
#include "shared/SocketDataReader.h"
#include "shared/SocketDataWriter.h"

namespace {

const char* const PROTOCOL_VERSION_TEXT = "37";

// Logs a set-up failure; with JVMPI the agent cannot work without its
// socket and ends the process, unless the failure is not fatal (a loaded
// snapshot's socket).
int listenFailure(const char* message, int socket, bool fatal) {
  MessageUtil::message("%s", message);
  if (socket >= 0) {
    close(socket);
  }
  if (fatal && g_profilingInterface != nullptr) {
    exit(1);
  }
  return -1;
}

const char* const HANDSHAKE_TIMEOUT_VARIABLE = "KELMORANT_HANDSHAKE_TIMEOUT_MS";

void setReceiveTimeout(int socket, int ms) {
  // 1500 ms becomes 1 s and 500000 microseconds. A value of 0 switches the time-out off, so a
  // receive then waits without limit.
  struct timeval timeout = {ms / 1000, (ms % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

}  // namespace

SocketCommunicator::SocketCommunicator(ProfilingSession* session, int port)
    : Communicator(session),
      _clientSocket(-1),
      _listenPort(port),
      _listenSocket(-1),
      _fatalListenFailure(true) {}

int SocketCommunicator::createListeningSocket() {
  // A socket taken over through setListenSocket() is used as it is, without a second bind on the
  // port. A newly made one is only returned; establishConnection() stores it.
  if (_listenSocket >= 0) {
    return _listenSocket;
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    return listenFailure("ERROR: Could not create socket.", -1, _fatalListenFailure);
  }
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (g_socketAddress != nullptr) {
    MessageUtil::message("Using address %s.", g_socketAddress);
    struct in_addr converted;
    if (inet_pton(AF_INET, g_socketAddress, &converted) == 1) {
      address.sin_addr = converted;
    } else {
      MessageUtil::message("ERROR: Could not convert address.");
    }
  }
  address.sin_port = htons(static_cast<uint16_t>(_listenPort));
  const int on = 1;
  // Has to precede bind. It lets a restarted process take the port while connections of the
  // previous one are still in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return listenFailure("ERROR: Could not set socket options.", fd, _fatalListenFailure);
  }
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    return listenFailure("ERROR: Could not bind socket.", fd, _fatalListenFailure);
  }
  if (listen(fd, LISTEN_BACKLOG) != 0) {
    return listenFailure("ERROR: Could not listen on socket.", fd, _fatalListenFailure);
  }
  return fd;
}

int SocketCommunicator::handshakeTimeoutMs() {
  const int fallback = HANDSHAKE_TIMEOUT_S * 1000;
  const char* text = secure_getenv(HANDSHAKE_TIMEOUT_VARIABLE);
  // strtol would skip leading blanks and accept a sign, so the first character is tested here.
  if (text == nullptr || *text < '0' || *text > '9') {
    return fallback;  // unset, empty, signed or not a number
  }
  char* end = nullptr;
  errno = 0;
  const long ms = strtol(text, &end, 10);
  // The end pointer rejects trailing text such as "500ms", and errno catches numbers too large for
  // a long.
  if (errno != 0 || *end != '\0' || ms < 1 || ms > MAX_HANDSHAKE_TIMEOUT_MS) {
    return fallback;
  }
  return static_cast<int>(ms);
}

bool SocketCommunicator::establishConnection() {
  if (_listenPort == 0) {
    return true;
  }
  _listenSocket = createListeningSocket();
  if (_listenSocket < 0) {
    _listenFailed = true;
    _closed = true;
    return false;
  }
  while (!_closed) {
    int client;
    // A signal that interrupts accept must not count as a failure, because the branch below gives
    // up listening for clients.
    do {
      client = accept(_listenSocket, nullptr, nullptr);
    } while (client < 0 && errno == EINTR);
    if (client < 0) {
      MessageUtil::message("ERROR: Invalid client socket.");
      _closed = true;
      return false;
    }
    // Acknowledgement bytes and reply headers are small and awaited at once.
    const int noDelay = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    _clientSocket = client;
    _closed = false;
    // On success the client socket, writer and reader stay in place for the commands that follow.
    if (handshake()) {
      return true;
    }
    MessageUtil::message("ERROR: another application or an unsupported");
    MessageUtil::message("version of Kelmorant tried to connect.");
    dropClient();
  }
  return false;
}

bool SocketCommunicator::handshake() {
  _writer = new SocketDataWriter(_env, _javaObject, _clientSocket);
  _reader = new SocketDataReader(_clientSocket);
  setReceiveTimeout(_clientSocket, handshakeTimeoutMs());
  const int code = _reader->readU4(0);
  const int zero = _reader->readU4(-1);
  // A silent client ends up here: its receive times out, and the reader sets its error flag. The
  // time-out applies to each receive, not to the handshake as a whole.
  if (_reader->getError() || code != HANDSHAKE_CODE || zero != 0) {
    return false;
  }
  _writer->writeU4(MAGIC);
  _writer->writeString(PROTOCOL_VERSION_TEXT);
  // The client echoes only after it has the whole answer, so nothing may be left in the writer
  // while this side waits for the echo.
  _writer->flush();
  const int echo = _reader->readU4(0);
  if (_reader->getError() || _writer->getError() || echo != MAGIC) {
    return false;
  }
  setReceiveTimeout(_clientSocket, 0);  // commands may be far apart
  return true;
}

void SocketCommunicator::dropClient() {
  // The streams do not close the descriptor when deleted, so it is closed separately.
  closeClientSocket();
  delete _writer;
  delete _reader;
  _writer = nullptr;
  _reader = nullptr;
}

void SocketCommunicator::closeClientSocket() {
  if (_clientSocket >= 0) {
    close(_clientSocket);
    // The number may soon belong to another open file; -1 keeps a second call from closing that
    // one.
    _clientSocket = -1;
  }
}

void SocketCommunicator::closeSockets() {
  if (_listenPort == 0 || _listenSocket < 0) {
    return;
  }
  closeClientSocket();
  close(_listenSocket);
  _listenSocket = -1;
}

void SocketCommunicator::cleanupConnection() { closeSockets(); }

#ifndef KELMORANT_SHARED_SOCKETCOMMUNICATOR_H
#define KELMORANT_SHARED_SOCKETCOMMUNICATOR_H

#include "shared/Communicator.h"

// A communicator over a TCP connection: owns the listening socket (which is
// handed on to the next communicator of the session, so one listening socket
// serves every reconnection), accepts a front end and runs the handshake:
// the front end sends u4 31 and u4 0, the agent answers u4 0xCAFED00D and the
// string "37", the front end echoes u4 0xCAFED00D. Port 0 uses no socket.
class SocketCommunicator : public Communicator {
 public:
  static const int HANDSHAKE_CODE = 31;
  static const int MAGIC = static_cast<int>(0xCAFED00Du);
  static const int LISTEN_BACKLOG = 10;
  // A client that connects and says nothing is dropped after this long,
  // unless the environment variable KELMORANT_HANDSHAKE_TIMEOUT_MS gives
  // another time (1 to MAX_HANDSHAKE_TIMEOUT_MS milliseconds; any other value
  // keeps the default). While a client is in its handshake no other client
  // is accepted, so tests that drop silent clients shorten it.
  static const int HANDSHAKE_TIMEOUT_S = 10;
  static const int MAX_HANDSHAKE_TIMEOUT_MS = 600000;  // 10 minutes

  // The time-out in milliseconds, as the environment sets it now.
  static int handshakeTimeoutMs();

  SocketCommunicator(ProfilingSession* session, int port);

  // The listening socket, created on first use; -1 when it cannot be set up
  // (with JVMPI the process then exits with status 1, unless the failure was
  // made not fatal).
  int createListeningSocket();
  // Port 0: true at once. Otherwise accepts clients until one passes the
  // handshake; false when no listening socket or no client can be had.
  bool establishConnection() override;
  // Closes the client socket and the listening socket.
  void cleanupConnection() override;

  int getListenPort() const { return _listenPort; }
  int getListenSocket() const { return _listenSocket; }
  // Takes over a listening socket (from the previous communicator).
  void setListenSocket(int socket) { _listenSocket = socket; }
  int getClientSocket() const { return _clientSocket; }

 protected:
  void closeClientSocket();
  // Closes the client socket and the listening socket, when a port is used
  // and the listening socket is open.
  void closeSockets();

  int _clientSocket;
  int _listenPort;
  int _listenSocket;
  // A failure to listen ends a JVMPI agent's process; a loaded snapshot's
  // communicator only reports it.
  bool _fatalListenFailure;

 private:
  // Builds the streams over the accepted client and runs the handshake.
  bool handshake();
  void dropClient();
};

#endif

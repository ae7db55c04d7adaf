#ifndef KELMORANT_SHARED_LIVECOMMUNICATOR_H
#define KELMORANT_SHARED_LIVECOMMUNICATOR_H

#include "shared/SocketCommunicator.h"

class LiveProfilingSession;

// The running agent's front-end channel for one connection: over a TCP
// socket, or with port 0 through the Java half (Java-buffer mode: no
// acknowledgement bytes, one frame per buffer, replies through the Java
// writer). It adds the live command table, stamps the VM start time at the
// connection's first command, and cleans up after the connection, which may
// end the process (kill) or interrupt it.
class LiveCommunicator : public SocketCommunicator {
 public:
  LiveCommunicator(LiveProfilingSession* session, int port);

  bool process() override;
  // Codes above 90 and codes without a live row go to the base table.
  bool processComand(Command code) override;
  void cleanupConnection() override;
  bool establishConnection() override;

  // The serving thread's environment and Java object, also for the writer.
  void setJavaPointers(JNIEnv* env, jobject javaObject);
  // Closes the client socket and the listening socket.
  void realCleanupConnection() { closeSockets(); }
  bool isCommandSeen() const { return _commandSeen; }
  // Java-buffer mode: the Java half handed over at least one frame.
  bool hadFrames() const { return _framesRead > 0; }
  // The native communication thread serves until set-parameters and then
  // hands the open connection over; the Java thread goes on serving it.
  void setHandOverAtParameters(bool handOver) { _handOverAtParameters = handOver; }

 protected:
  void pause(int ms) override;
  LiveProfilingSession* liveSession() const;

  bool _commandSeen;

 private:
  bool processJavaBuffers();
  void stampConnection();
  void runGc();
  bool _handOverAtParameters;
  ByteArrayDataReader* _bufferReader;  // the reader in Java-buffer mode (owned as _reader)
  int _framesRead;
};

#endif

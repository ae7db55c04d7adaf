#ifndef KELMORANT_SHARED_COMMUNICATOR_H
#define KELMORANT_SHARED_COMMUNICATOR_H

#include <jni.h>

#include <atomic>

#include "shared/ByteArrayDataReader.h"

class DataWriter;
class ProfilingSession;

// The front-end channel of one connection: reads request frames, checks
// their sizes and CRC-32, writes the reply header, hands each command to the
// command table (processComand) and ends every reply with the fixed trailer.
// Subclasses supply the connection (a socket, the Java half's buffers, a
// collector in memory).
//
// Request frame (big-endian): u4 code, u4 request id, s4 size three times,
// [ack u1], u4 CRC-32, payload, [ack u1]; codes 0, 2 and 76 are the code and
// the id alone. Reply: s8 VM start time, u4 code, s8 current time, u4
// request id, the handler's data, the trailer.
//
// One thread serves a communicator at a time; the status is polled by the
// VM's start-up thread while the serving thread changes it.
class Communicator {
 public:
  typedef int Command;

  static const int STATUS_PARAMETERS_SET = 1;
  static const int STATUS_WAITING = 2;
  static const int STATUS_CLOSED = 3;
  // Ends every reply except those of codes 2 and 76, in native byte order.
  static const long long END_OF_REPLY = static_cast<long long>(0xCAFED00DCAFED00DULL);
  // A payload beyond this counts as a bad frame instead of being allocated.
  static const int MAX_PAYLOAD_SIZE = 64 * 1024 * 1024;  // bytes
  static const int BAD_FRAME_PAUSE_MS = 1000;
  // Recovery ends at a byte 1 after more than this many zero bytes.
  static const int RECOVERY_ZEROS = 900;

  explicit Communicator(ProfilingSession* session);
  // Deletes the writer and the reader.
  virtual ~Communicator();
  Communicator(const Communicator&) = delete;
  Communicator& operator=(const Communicator&) = delete;

  // Serves frames until the connection is closed or finished (true) or a
  // handler asks to stop with the connection left open (false).
  virtual bool process();
  // The command table; false asks the loop to stop and leave the connection
  // open. The base table serves what live sessions and snapshots share.
  virtual bool processComand(Command code);
  // Sends what the writer holds.
  virtual void flush();
  virtual void cleanupConnection() = 0;
  // True once a front end is ready to send commands.
  virtual bool establishConnection() = 0;

  // One connection from start to end.
  void run();
  // One frame; false only when the handler asked to stop.
  bool processSingle();

  void finish() { _finished = true; }
  int getStatus() const { return _status; }
  void setStatus(int status) { _status = status; }
  bool isClosed() const { return _closed; }
  bool isFinished() const { return _finished; }
  bool isKillRequested() const { return _killRequested; }
  bool isInterruptRequested() const { return _interruptRequested; }
  bool isListenFailed() const { return _listenFailed; }
  bool isAcknowledging() const { return _acknowledge; }
  JNIEnv* getEnv() const { return _env; }
  jobject getJavaObject() const { return _javaObject; }
  DataWriter* getWriter() const { return _writer; }
  ProfilingSession* getSession() const { return _session; }

 protected:
  // Waits after a bad frame; the live communicator sleeps on the session.
  virtual void pause(int ms);
  // Whether sending to the front end has failed.
  virtual bool writerFailed() const;
  void writeReplyHeader(Command code, int requestId);
  void writeEndOfReply();

  bool _finished;
  bool _killRequested;
  bool _interruptRequested;
  bool _closed;
  bool _listenFailed;
  bool _acknowledge;
  std::atomic<int> _status;
  JNIEnv* _env;
  jobject _javaObject;
  DataWriter* _writer;  // owned
  DataReader* _reader;  // owned, except while it points at _payloadReader
  ProfilingSession* _session;
  ByteArrayDataReader _payloadReader;

 private:
  // The size two of the three copies agree on; false when none agree or the
  // size is negative or too large.
  static bool chooseSize(int s1, int s2, int s3, int* size);
  bool acknowledge(bool bad);
  // Reads the payload and checks it; true when the command may run. Sets
  // `*buffer` (owned by the caller) on success.
  bool readPayload(int size, char** buffer);
  void badFrame();
  void recover();
  // Flushes when still open and marks the connection closed after a stream failure.
  bool endOfFrame();
  bool dispatch(Command code, int requestId, char* payload, int size);
};

#endif

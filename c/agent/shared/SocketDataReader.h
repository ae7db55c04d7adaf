#ifndef KELMORANT_SHARED_SOCKETDATAREADER_H
#define KELMORANT_SHARED_SOCKETDATAREADER_H

#include "shared/DataReader.h"

// Reads from the front end's connected socket; a closed connection or an
// error sets the error flag. The socket stays open when the reader is deleted.
class SocketDataReader : public DataReader {
 public:
  explicit SocketDataReader(int socket) : _socket(socket) {}

  // One receive of up to length bytes, retried when interrupted.
  int mdRead(char* buffer, int length) override;

 private:
  int _socket;
};

#endif

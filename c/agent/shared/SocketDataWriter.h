#ifndef KELMORANT_SHARED_SOCKETDATAWRITER_H
#define KELMORANT_SHARED_SOCKETDATAWRITER_H

#include "shared/DataWriter.h"

// Writes to a connected TCP socket (the front end's connection). Sends never
// raise SIGPIPE: a vanished front end sets the error flag instead of killing
// the VM. The socket stays open when the writer is deleted.
class SocketDataWriter : public DataWriter {
 public:
  SocketDataWriter(JNIEnv* env, jobject javaObject, int socket);

  // Sends until every byte is out, retrying interrupted calls; a failure
  // sets the error flag and drops the rest of the chunk.
  int mdSend(const void* data, int length) override;

 private:
  int _socket;
};

#endif

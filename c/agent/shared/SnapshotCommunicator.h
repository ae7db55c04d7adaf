#ifndef KELMORANT_SHARED_SNAPSHOTCOMMUNICATOR_H
#define KELMORANT_SHARED_SNAPSHOTCOMMUNICATOR_H

#include "shared/SocketCommunicator.h"

// Serves a loaded snapshot to one front-end connection on the loading
// thread; its clean-up closes the listening socket as well, so every load
// listens anew.
class SnapshotCommunicator : public SocketCommunicator {
 public:
  SnapshotCommunicator(ProfilingSession* session, int port, JNIEnv* env, jobject javaObject);

  // Code 33 answers the snapshot's load data, code 32 the failed transfer
  // (u4 0); every other code goes to the base table.
  bool processComand(Command code) override;
};

#endif

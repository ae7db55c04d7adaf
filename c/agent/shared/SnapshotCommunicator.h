#ifndef KELMORANT_SHARED_SNAPSHOTCOMMUNICATOR_H
#define KELMORANT_SHARED_SNAPSHOTCOMMUNICATOR_H

#include "shared/SocketCommunicator.h"

// Serves a loaded snapshot to one front-end connection on the loading
// thread; its clean-up closes the listening socket as well, so every load
// listens anew.
class SnapshotCommunicator : public SocketCommunicator {
 public:
  SnapshotCommunicator(ProfilingSession* session, int port, JNIEnv* env, jobject javaObject);

  // Code 33 answers the snapshot's load data; every other code goes to the
  // base table (code 32 saves the loaded snapshot again, its thread trees
  // read back from the swap file).
  bool processComand(Command code) override;
};

#endif

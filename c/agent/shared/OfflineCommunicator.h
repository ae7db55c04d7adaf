#ifndef KELMORANT_SHARED_OFFLINECOMMUNICATOR_H
#define KELMORANT_SHARED_OFFLINECOMMUNICATOR_H

#include "shared/LiveCommunicator.h"

class CharVectorDataWriter;

// The live communicator of offline mode: replies are collected in memory and
// the collected bytes are handed to the connection's own writer at each
// flush, so the front end receives exactly what a live connection sends.
class OfflineCommunicator : public LiveCommunicator {
 public:
  OfflineCommunicator(LiveProfilingSession* session, int port);

  bool establishConnection() override;
  void flush() override;
  void cleanupConnection() override;

 protected:
  bool writerFailed() const override;

 private:
  DataWriter* _realWriter;           // the connection's writer while _writer collects
  CharVectorDataWriter* _collector;  // == _writer while connected
};

#endif

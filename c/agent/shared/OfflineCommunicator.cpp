/*
 * Puts an in-memory collector in place of the connection's writer, passes the collected bytes on
 * at each flush, and restores the writer before the base class cleans up. Until
 * establishConnection() has succeeded there is no collector, and flush() is left to the base
 * class.
 */
#include "shared/OfflineCommunicator.h"

#include <vector>

#include "shared/CharVectorDataWriter.h"

OfflineCommunicator::OfflineCommunicator(LiveProfilingSession* session, int port)
    : LiveCommunicator(session, port), _realWriter(nullptr), _collector(nullptr) {}

bool OfflineCommunicator::establishConnection() {
  if (!LiveCommunicator::establishConnection()) {
    delete _writer;
    _writer = nullptr;
    return false;
  }
  _realWriter = _writer;
  _collector = new CharVectorDataWriter(_realWriter->getJNIEnv(), _realWriter->getJavaObject());
  _writer = _collector;
  return true;
}

void OfflineCommunicator::flush() {
  if (_collector == nullptr) {
    LiveCommunicator::flush();
    return;
  }
  _collector->flush();
  std::vector<char>& bytes = _collector->getBytes();
  if (_realWriter != nullptr && !bytes.empty()) {
    _realWriter->writeBuffered(bytes.data(), static_cast<int>(bytes.size()));
    _realWriter->flush();
  }
  // Without this the next flush would send the same bytes again.
  _collector->clear();
}

bool OfflineCommunicator::writerFailed() const {
  // While collecting, _writer is the collector, so errors of the connection's own writer have to
  // be asked for separately.
  return LiveCommunicator::writerFailed() || (_realWriter != nullptr && _realWriter->getError());
}

void OfflineCommunicator::cleanupConnection() {
  if (_collector != nullptr) {
    delete _collector;
    _collector = nullptr;
    // _writer still points to the collector just deleted; the base class needs its own writer
    // back.
    _writer = _realWriter;
    _realWriter = nullptr;
  }
  LiveCommunicator::cleanupConnection();
}

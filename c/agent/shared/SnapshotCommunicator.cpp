/*
 * Answers the load-data command from the snapshot session and leaves the other commands to the
 * base communicator.
 */
#include "shared/SnapshotCommunicator.h"

#include "shared/DataWriter.h"
#include "shared/SnapshotProfilingSession.h"

namespace {
const int LOAD_DATA_CODE = 33;
}

SnapshotCommunicator::SnapshotCommunicator(ProfilingSession* session, int port, JNIEnv* env,
                                           jobject javaObject)
    : SocketCommunicator(session, port) {
  _env = env;
  _javaObject = javaObject;
  _fatalListenFailure = false;
}

bool SnapshotCommunicator::processComand(Command code) {
  if (code == LOAD_DATA_CODE) {
    // The cast needs a session that really is a SnapshotProfilingSession, as loadSnapshot passes.
    static_cast<SnapshotProfilingSession*>(_session)->writeLoadData(_writer);
    return true;
  }
  return Communicator::processComand(code);
}

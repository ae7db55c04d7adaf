#ifndef KELMORANT_SHARED_SNAPSHOTPROFILINGSESSION_H
#define KELMORANT_SHARED_SNAPSHOTPROFILINGSESSION_H

#include "shared/ProfilingSession.h"

class DataWriter;

// The session that serves a loaded snapshot file to one front-end connection.
class SnapshotProfilingSession : public ProfilingSession {
 public:
  // Command 33: the data of the loaded snapshot.
  void writeLoadData(DataWriter* writer) { (void)writer; }
};

#endif

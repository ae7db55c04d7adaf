#ifndef KELMORANT_SHARED_SNAPSHOTPROFILINGSESSION_H
#define KELMORANT_SHARED_SNAPSHOTPROFILINGSESSION_H

#include <jni.h>

#include "shared/ProfilingSession.h"

class DataWriter;
class InflatedFileDataReader;

// The session that serves a loaded snapshot file to one front-end
// connection: its parts are the base parts, filled from the file; its
// monitors do nothing and its getters answer what the header said. It runs
// on the loader's thread from creation to deletion, and needs no running
// agent in the process.
class SnapshotProfilingSession : public ProfilingSession {
 public:
  static const int LOAD_DATA_CHUNK = 40960;  // bytes per read of the file's rest

  // Builds the five base parts.
  SnapshotProfilingSession();
  ~SnapshotProfilingSession() override;

  // Reads the gzip snapshot file (mask as ProfilingSession::read; the heap
  // dump goes into heapDumpFile) and serves one front-end connection on the
  // port with the environment and object of the caller, through a
  // SnapshotCommunicator. A file that cannot be read is still served: the
  // front end learns the result from command 33. False when no connection
  // could be listened for.
  bool loadSnapshot(const char* fileName, int port, int mask, JNIEnv* env, jobject javaObject,
                    const char* heapDumpFile);

  // Command 33: u4 load result, u1 failed; unless failed: u4 identifier
  // width, the translation lists (old identity to new record: u1 1, old
  // identity in the file's width, new address as 8 native bytes; ended by
  // u1 0) of the class and method records and of the thread records (new
  // address as s8), then u1 0 and the name of a new "kmv" file with the rest
  // of the snapshot file (the Java part and what a saved file holds after
  // the stream), or u1 1 when none could be written. Then always the method
  // and class descriptions not sent yet, s8 the clock, u4 0 and the thread
  // descriptions. The file is closed afterwards; a second command 33
  // answers the failed form.
  void writeLoadData(DataWriter* writer);

  int getLoadResult() const { return _loadResult; }
  bool isArrayAllocations() override { return _arrayAllocations; }

 private:
  // The "kmv" file with the rest of the snapshot; false after logging.
  bool copyRest(DataWriter* writer);

  InflatedFileDataReader* _snapshotReader;  // owned; null once the load data went out
  int _loadResult;
};

#endif

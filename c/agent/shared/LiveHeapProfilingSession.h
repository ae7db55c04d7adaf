#ifndef KELMORANT_SHARED_LIVEHEAPPROFILINGSESSION_H
#define KELMORANT_SHARED_LIVEHEAPPROFILINGSESSION_H

#include <jni.h>

#include "shared/HeapProfilingSession.h"

class ClassData;

// The heap part of the running agent.
class LiveHeapProfilingSession : public HeapProfilingSession {
 public:
  explicit LiveHeapProfilingSession(ProfilingSession* session) : HeapProfilingSession(session) {}

  // VM allocation events, on the allocating thread. The type code is the
  // agent's (2 object, 3 object array, 4 boolean ... 11 double, 0 unknown).
  void handleObjectAlloc(JNIEnv* env, void* objectId, int size, int typeCode, ClassData* classData) {
    (void)env, (void)objectId, (void)size, (void)typeCode, (void)classData;
  }
  void handleObjectFree(long long objectId) { (void)objectId; }
  // The class of a live object as the live-object table records it; null
  // for an object the table does not hold (it holds none until allocation
  // recording exists).
  ClassData* getObjectClass(void* objectId) const {
    (void)objectId;
    return nullptr;
  }
  // Re-keys the record of a moved object in the live-object table.
  void handleObjectMove(void* oldId, void* newId) { (void)oldId, (void)newId; }

  // Command 49: reads the switch and tracking settings; writes nothing.
  void handleCmdSetRecordAlloc(DataReader* reader, JNIEnv* env) { (void)reader, (void)env; }
  // Switches allocation recording (with reset: the recorded data is dropped).
  void setAllocRecord(bool on, bool reset, JNIEnv* env) {
    (void)reset, (void)env;
    _allocRecording = on;
  }
  bool isAllocRecording() const { return _allocRecording; }
  void setChrono(bool chrono) { _chrono = chrono; }
  bool isChrono() const { return _chrono; }
  // Discards every recorded allocation.
  void resetData() {}

 private:
  bool _allocRecording = false;
  bool _chrono = false;
};

#endif

// The simulated heap: objects with a class, kind, size, slot values and an
// identity that changes when the object moves, the GC roots, and the
// heap-dump buffer at levels 0, 1 and 2.
#pragma once

#include <jni.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jvmpi.h"
#include "simvm/SimClass.h"

namespace simvm {

struct SimObject {
  jobjectID id = nullptr;
  jint arena = 1;
  jint kind = JVMPI_NORMAL_OBJECT;  // an object kind
  SimClass* cls = nullptr;          // instance: its class; object array: element class; else null
  jint size = 0;                    // bytes
  jint length = 0;                  // arrays: element count
  std::vector<Value> values;        // instance slots (see SimClass::instanceSlotTypes) or elements
  bool garbage = false;             // freed by the next RunGC
};

struct GcRoot {
  jint kind = JVMPI_GC_ROOT_UNKNOWN;  // a JVMPI_GC_ROOT_* tag
  jobjectID object = nullptr;
  JNIEnv* env = nullptr;              // thread of JNI-local, frame, native-stack and thread-block roots
  jint depth = 0;                     // frame depth of JNI-local and frame roots
  jobjectID globalRef = nullptr;      // JNI-global roots
};

class SimHeap {
 public:
  // Allocation and collection post events and therefore go through SimThread
  // (allocate, allocateArray) and SimVm (collect, move, RunGC).

  bool contains(jobjectID id) const;
  // A copy of the object, or one with a null id when there is none.
  SimObject get(jobjectID id) const;
  // Live objects in allocation order.
  std::vector<jobjectID> objects() const;
  size_t size() const;

  // Sets an instance slot or an array element; false when out of range.
  bool setValue(jobjectID id, size_t index, Value v);
  void markGarbage(jobjectID id);

  void addRoot(const GcRoot& root);
  void clearRoots();

  // The level 0, 1 or 2 buffer (layout in platform/jvmpi.h) of the live
  // objects, the loaded classes given and the roots, followed by one
  // thread-object root per thread given.
  std::vector<uint8_t> dump(jint level, const std::vector<SimClass*>& classes,
                            const std::vector<std::pair<jobjectID, JNIEnv*>>& threads) const;
  // What dump() with the same arguments puts into the buffer, one line per
  // record in buffer order, identities in hex, then "end":
  //   class ID NAME LOADER | instance ID CLASS-NAME BYTES | object-array ID N
  //   | primitive-array ID TYPE N | root KIND OBJECT ENV
  // (a missing class is "-"; level 0 lists nothing but "end").
  std::string listing(jint level, const std::vector<SimClass*>& classes,
                      const std::vector<std::pair<jobjectID, JNIEnv*>>& threads) const;

 private:
  friend class SimVm;
  friend class SimThread;
  friend class JvmpiServices;
  jobjectID add(SimObject object);  // assigns the id when it is null
  bool remove(jobjectID id, SimObject* removed);
  // Gives the object a new identity; null when it does not exist.
  jobjectID rekey(jobjectID id, jobjectID newId, jint newArena, jint* oldArena);
  std::vector<jobjectID> takeGarbage() const;

  mutable std::mutex mutex_;
  std::map<uint64_t, SimObject> objects_;  // keyed by allocation sequence
  std::map<jobjectID, uint64_t> byId_;
  uint64_t nextSeq_ = 0;
  std::vector<GcRoot> roots_;
};

// A fresh identity for an object, class or thread object; never reused.
jobjectID newObjectId();

}  // namespace simvm

#ifndef KELMORANT_SHARED_LIVETHREADMANAGERHELPER_H
#define KELMORANT_SHARED_LIVETHREADMANAGERHELPER_H

#include "shared/CallStackTree.h"
#include "shared/InstancePool.h"

class LiveProfilingSession;
class MethodDesc;

// The frame-stack rules of call recording, on a frame array passed in, so
// that the recorder, the sampler and the instrumentation callbacks apply the
// same rules to the same arrays.
class LiveThreadManagerHelper {
 public:
  // Pushes `method` (the frame stays pushed whatever the answer) and decides
  // whether the entry gets a node: unfiltered methods are recorded unless
  // ignored or hard-filtered; a filtered method only as the first call into
  // filtered code. Ends the process when the frame stack is full.
  static bool checkMethodEntry(CallStackTree* current, MethodDesc** frames, int* depth, int capacity,
                               LiveProfilingSession* session, MethodDesc* method,
                               bool instrumentedAsFiltered);
  // Moves *current to its child for (method, line), made from the pool when
  // missing. The holder is a CallStackTree* or a thread record's published one.
  template <class NodeHolder>
  static void enterMethod(NodeHolder* current, MethodDesc* method, unsigned short line,
                          InstancePool<CallStackTree>* pool) {
    *current = (*current)->getOrAddChild(method, line, pool);
  }
  // Moves *current to its parent and answers it.
  template <class NodeHolder>
  static CallStackTree* exitMethod(NodeHolder* current) {
    *current = (*current)->getParent();
    return *current;
  }
  // Pops the frame of `method` (null: the top frame), dropping the frames
  // above it whose exits were missed; a method not on the stack changes
  // nothing and answers false. True when the popped frame was recorded (its
  // method is the current node's).
  static bool checkMethodExit(CallStackTree* current, MethodDesc** frames, int* depth,
                              MethodDesc* method);
  // The top frame's method when `method` is given and another method is on
  // top (an exit was missed); else null.
  static MethodDesc* checkPrevMethodExit(MethodDesc** frames, int depth, MethodDesc* method);
  // The configuration lists the method, or every method of its class, as ignored.
  static bool isIgnored(const MethodDesc* method, LiveProfilingSession* session);
};

#endif

#ifndef KELMORANT_SHARED_LIVETHREADMANAGERHELPER_H
#define KELMORANT_SHARED_LIVETHREADMANAGERHELPER_H

#include "shared/CallStackTree.h"
#include "shared/FrameStackOverflow.h"
#include "shared/InstancePool.h"

class LiveProfilingSession;
class MethodDesc;

// The frame-stack rules of call recording, on a frame array passed in, so
// that the recorder, the sampler and the instrumentation callbacks apply the
// same rules to the same arrays. A frame array of capacity N holds N frames
// at 1 to N (element 0 stands for the root); calls past the cap are counted
// in the thread's FrameStackOverflow instead.
class LiveThreadManagerHelper {
 public:
  // Pushes `method` when fewer than `capacity` frames are on the stack and
  // answers true. A call past the cap pushes nothing and answers false: it
  // is counted in the overflow, and the thread logs once that deeper calls
  // are not recorded, so that a deep recursion costs its tail, not the VM.
  // Every path that pushes frames goes through here.
  static bool pushFrame(MethodDesc** frames, int* depth, int capacity, FrameStackOverflow* overflow,
                        MethodDesc* method);
  // An exit while calls past the cap are counted takes one off the count and
  // answers true: the recorded frames stay, and the deepest recorded node
  // keeps the time of the calls below it.
  static bool exitPastCapacity(FrameStackOverflow* overflow);
  // Exception unwinding to `catcher`: true when the recorded frames above
  // the catcher are to be exited. While calls past the cap are counted and
  // the catcher is a recorded frame, every call past the cap is unwound (the
  // count drops to 0); a catcher not on the recorded stack then lies past
  // the cap, where nothing was pushed, and the answer is false.
  static bool catchPastCapacity(MethodDesc* const* frames, int depth, FrameStackOverflow* overflow,
                                MethodDesc* catcher);
  // Pushes `method` as pushFrame does and decides whether the entry gets a
  // node: unfiltered methods are recorded unless ignored or hard-filtered; a
  // filtered method only as the first call into filtered code. Answers false
  // for a call past the cap; a pushed frame stays pushed whatever the answer.
  static bool checkMethodEntry(CallStackTree* current, MethodDesc** frames, int* depth, int capacity,
                               FrameStackOverflow* overflow, LiveProfilingSession* session, MethodDesc* method,
                               bool instrumentedAsFiltered);
  // Moves *current to its child for (method, line), made from the pool when
  // missing, and the end of the tree's open path with it (CallStackTree.h).
  // The holder is a CallStackTree* or a thread record's published one.
  template <class NodeHolder>
  static void enterMethod(NodeHolder* current, MethodDesc* method, unsigned short line,
                          InstancePool<CallStackTree>* pool) {
    moveTo(current, (*current)->getOrAddChild(method, line, pool));
  }
  // Moves *current to its parent, closing its open time into it, and
  // answers it.
  template <class NodeHolder>
  static CallStackTree* exitMethod(NodeHolder* current) {
    moveTo(current, (*current)->getParent());
    return *current;
  }
  // Makes `node` current and the end of the open path; the nodes on the way
  // are alive and in one tree.
  template <class NodeHolder>
  static void moveTo(NodeHolder* current, CallStackTree* node) {
    CallStackTree::moveOpenEnd(*current, node);
    *current = node;
  }
  // Pops the frame of `method` (null: the top frame), dropping the frames
  // above it whose exits were missed; a method not on the stack changes
  // nothing and answers false, and so does an exit past the cap, which only
  // lowers the overflow. True when the popped frame was recorded (its method
  // is the current node's).
  static bool checkMethodExit(CallStackTree* current, MethodDesc** frames, int* depth,
                              FrameStackOverflow* overflow, MethodDesc* method);
  // The top frame's method when `method` is given and another method is on
  // top (an exit was missed); else null.
  static MethodDesc* checkPrevMethodExit(MethodDesc** frames, int depth, MethodDesc* method);
  // The configuration lists the method, or every method of its class, as ignored.
  static bool isIgnored(const MethodDesc* method, LiveProfilingSession* session);
};

#endif

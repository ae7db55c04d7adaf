#ifndef KELMORANT_SHARED_FRAMESTACKOVERFLOW_H
#define KELMORANT_SHARED_FRAMESTACKOVERFLOW_H

// The calls a thread made while its frame stack was full. They push nothing,
// so their exits, which arrive before the exit of the top frame, only take
// the count down; the recorded frames stay balanced whatever the depth.
//
// Invariant: depth is 0 unless the frame stack is full.
struct FrameStackOverflow {
  int depth = 0;          // calls past the cap not yet exited
  bool reported = false;  // the thread logged that deeper calls are not recorded
};

#endif

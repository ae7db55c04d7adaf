#ifndef KELMORANT_SHARED_THREADHELPER_H
#define KELMORANT_SHARED_THREADHELPER_H

class CallStackTree;

class ThreadHelper {
 public:
  // The time by which invocations of an exceptional method are ranked: for
  // time type 1 the node's time; otherwise the monitor time of the type
  // (2 waiting, 3 blocking, 5 network I/O, 4 all three) summed over the node
  // and its descendants, plus the node's time for type 4.
  static long long getExceptionalTime(CallStackTree* node, int timeType);
};

#endif

#ifndef KELMORANT_SHARED_RECORDINGTIMES_H
#define KELMORANT_SHARED_RECORDINGTIMES_H

class CallStackTree;

// A snapshot of one thread's timing state, taken before its tree is copied
// for a view, so that the interval still running can be added to the copy
// when no event came in between (LiveThreadManager::addCurrentTime).
struct RecordingTimes {
  long long waitingStart;
  long long contentionStart;
  long long netIOStart;
  long long blockedSinceEvent;
  long long waitingSinceEvent;
  long long netIOSinceEvent;
  long long overrideStart;
  int overrideStatus;
  long long lastEventTime;
  CallStackTree* currentNode;

  bool operator==(const RecordingTimes& other) const {
    return waitingStart == other.waitingStart && contentionStart == other.contentionStart &&
           netIOStart == other.netIOStart && blockedSinceEvent == other.blockedSinceEvent &&
           waitingSinceEvent == other.waitingSinceEvent && netIOSinceEvent == other.netIOSinceEvent &&
           overrideStart == other.overrideStart && overrideStatus == other.overrideStatus &&
           lastEventTime == other.lastEventTime && currentNode == other.currentNode;
  }
};

#endif

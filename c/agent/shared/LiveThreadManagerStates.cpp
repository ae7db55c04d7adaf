// The thread-state operations of LiveThreadManager: sampled states and the
// status history, blocked and waiting periods, sleeps, network I/O and the
// states the application declares.
#include <climits>

#include "shared/AgentSwitches.h"
#include "shared/CallStackTree.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveThreadManager.h"
#include "shared/RecordingClock.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadStateMode.h"

namespace {

const int BLOCKED_KIND = 1;
const int WAITING_KIND = 2;
// Status history times are kept in units of 10 ms.
const long long STATUS_TIME_UNIT = 10000;

// Holds out-of-range values at the int limits: 3000000000 becomes 2147483647 instead of wrapping
// to a negative duration.
int toInt(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

// Does two separate things. threadStatus takes the raw sample, unless beginPeriod has switched
// sampling off or the thread is dead. The history, written only when record is set, takes the
// state after the same substitutions as in getDisplayThreadStatus: an override wins over network
// I/O, which wins over contention.
void LiveThreadManager::setThreadStatus(unsigned char status, long long time, bool record) {
  if (acceptSampledStatus && !getIsDead()) threadStatus = status;
  if (!record || threadDesc == nullptr) return;
  unsigned char shown = status;
  if (overrideStart > 0) {
    shown = static_cast<unsigned char>(overrideStatus);
  } else if (isNetIO()) {
    shown = STATUS_NET_IO;
  } else if (contentionStart > 0) {
    shown = STATUS_BLOCKED;
  }
  std::vector<unsigned char>& statuses = threadDesc->getThreadStatusList();
  // A repeated state adds nothing, so an entry marks a change and holds until the next one.
  // Samples runnable, runnable, blocked leave two entries.
  if (!statuses.empty() && statuses.back() == shown) return;
  statuses.push_back(shown);
  // Goes with the push above: entry i of one list belongs to entry i of the other, so neither may
  // be added alone. A time of 1234567 is stored as 123.
  threadDesc->getThreadStatusTimeList().push_back(static_cast<unsigned int>(time / STATUS_TIME_UNIT));
}

unsigned char LiveThreadManager::getDisplayThreadStatus() const {
  if (overrideStart > 0) return static_cast<unsigned char>(overrideStatus);
  if (isNetIO()) return STATUS_NET_IO;
  if (contentionStart > 0) return STATUS_BLOCKED;
  return threadStatus;
}

// Common start of contention, waiting and sleep; a sleep passes no monitor. The event time and
// kind are updated even when the call then returns early.
void LiveThreadManager::beginPeriod(bool blocked, JNIEnv* env, long long time, LiveMonitorManager* monitor,
                                    LiveThreadManager* owner, bool monitorFlag) {
  lastMonitorEventTime = time;
  lastMonitorEventKind = blocked ? BLOCKED_KIND : WAITING_KIND;
  publication::Relaxed<long long>& start = blocked ? contentionStart : waitingStart;
  // Without a monitor, a period already running keeps its start, so its earlier time is not lost.
  // With a monitor, the start is set anew.
  if (monitor == nullptr && start != 0) return;
  monitorStateFlag = monitorFlag;
  start = time;
  currentMonitor = monitor;
  // A monitor that answers isMyMonitor() still becomes currentMonitor but gets no event;
  // getCurrentMonitorEntry leaves such monitors out as well.
  if (monitor != nullptr && !monitor->isMyMonitor() && threadDesc != nullptr) {
    if (blocked) {
      monitor->handleMonitorContendedEnter(env, this, time, owner);
    } else {
      monitor->handleMonitorWait(env, this, time);
    }
  }
  if (!getIsDead()) {
    // From here on setThreadStatus leaves threadStatus alone, so a late sample cannot replace the
    // blocked or waiting state set below.
    acceptSampledStatus = false;
    threadStatus = blocked ? STATUS_BLOCKED : STATUS_WAITING;
  }
}

void LiveThreadManager::setMonitorContendedEnter(JNIEnv* env, long long time, LiveMonitorManager* monitor,
                                                 LiveThreadManager* owner, bool monitorFlag) {
  beginPeriod(true, env, time, monitor, owner, monitorFlag);
}

void LiveThreadManager::setMonitorWait(JNIEnv* env, long long time, LiveMonitorManager* monitor, bool monitorFlag) {
  beginPeriod(false, env, time, monitor, nullptr, monitorFlag);
}

// When monitorStateFlag is set, the period already open keeps its start and its monitor; only
// inSleep changes. Otherwise the sleep is opened as a waiting period with the flag false, which
// lets sleepExit close it.
void LiveThreadManager::sleepEnter(JNIEnv*) {
  inSleep = true;
  if (monitorStateFlag) return;
  beginPeriod(false, nullptr, RecordingClock::now(), nullptr, nullptr, false);
}

void LiveThreadManager::sleepExit() {
  inSleep = false;
  if (!monitorStateFlag) setMonitorWaited(RecordingClock::now(), 0);
}

// Only the outermost pair is timed. Enter at 100, enter at 120, exit at 150 and exit at 200 book
// one interval of 100. An exit without an enter leaves the depth at 0 and books nothing, because
// netIOStart is 0.
void LiveThreadManager::setNetIO(bool enter) {
  if (enter) {
    ++netIODepth;
  } else if (netIODepth > 0) {
    --netIODepth;
  }
  if (enter && netIODepth == 1) {
    netIOStart = RecordingClock::now();
    return;
  }
  if (netIOStart == 0 || netIODepth != 0) return;
  const long long d = RecordingClock::now() - netIOStart;
  // An interval that ends during an override is dropped here; resetOverrideThreadStatus books the
  // span of the override under the state it declared.
  if (overrideStart == 0) {
    netIOSinceEvent += d;
    netIOSincePayload += d;
    // The two sums above grow even when times are not recorded; only the tree node and the
    // statistics depend on recordsTimes().
    if (recordsTimes() && currentNode != nullptr) {
      recordStatsTime(STATUS_NET_IO, d);
      currentNode->addNetIOTime(d, 1);
    }
  }
  netIOStart = 0;
}

// Unwinds through setNetIO so that the last step books the open interval and clears netIOStart.
// Setting the depth to 0 directly would lose that time.
void LiveThreadManager::clearNetIO() {
  while (netIODepth > 0) setNetIO(false);
  netIOFlag = false;
}

void LiveThreadManager::setOverrideThreadStatus(int mode) {
  // Overrides nest, and the outermost one decides: a mode passed while another override is active
  // only raises the depth.
  if (overrideDepth++ != 0) return;
  overrideStart = RecordingClock::now();
  switch (mode) {
    case ThreadStateMode::RUNNABLE:
      overrideStatus = STATUS_RUNNABLE;
      break;
    case ThreadStateMode::WAITING:
      overrideStatus = STATUS_WAITING;
      break;
    case ThreadStateMode::BLOCKING:
      overrideStatus = STATUS_BLOCKED;
      break;
    case ThreadStateMode::NET_IO:
      overrideStatus = STATUS_NET_IO;
      break;
    default:
      break;
  }
}

// Must balance setOverrideThreadStatus. Only the call that brings the depth back to 0 books the
// time, measured from the outermost start, and ends the override.
void LiveThreadManager::resetOverrideThreadStatus() {
  --overrideDepth;
  if (overrideDepth != 0 || overrideStart <= 0) return;
  const long long d = RecordingClock::now() - overrideStart;
  const bool onNode = recordsTimes() && currentNode != nullptr;
  switch (overrideStatus) {
    // Waiting has no counter of its own on the node here; it is added through addSleepingTime.
    case STATUS_WAITING:
      waitingSinceEvent += d;
      waitingSincePayload += d;
      if (onNode) {
        currentNode->addSleepingTime(d, 1);
        recordStatsTime(STATUS_WAITING, d);
      }
      break;
    case STATUS_NET_IO:
      netIOSinceEvent += d;
      netIOSincePayload += d;
      if (onNode) {
        currentNode->addNetIOTime(d, 1);
        recordStatsTime(STATUS_NET_IO, d);
      }
      break;
    case STATUS_BLOCKED:
      blockedSinceEvent += d;
      blockedSincePayload += d;
      if (onNode) {
        currentNode->addBlockingTime(d, 1);
        recordStatsTime(STATUS_BLOCKED, d);
      }
      break;
    default:
      break;  // runnable time is booked by recordTime
  }
  overrideStart = 0;
}

// Drops open periods without booking their time, since 0 means that no period is open. Network I/O
// and overrides are kept.
void LiveThreadManager::resetMonitorManager() {
  contentionStart = 0;
  waitingStart = 0;
  currentMonitor = nullptr;
  monitorStateFlag = false;
}

int LiveThreadManager::getCurrentMonitorContentionDuration(long long now, int overhead) const {
  // Half the overhead is taken off, rounded down: with a start of 400, now 1000 and overhead 51,
  // the result is 600 - 25 = 575.
  return contentionStart > 0 ? toInt(now - contentionStart - overhead / 2) : 0;
}

int LiveThreadManager::getCurrentMonitorWaitingDuration(long long now, int overhead) const {
  return waitingStart > 0 ? toInt(now - waitingStart - overhead / 2) : 0;
}

// Null unless the thread has a current monitor that is not isMyMonitor() and an entry for it. With
// update, the entry is brought up to now before it is returned.
MonitorEntry* LiveThreadManager::getCurrentMonitorEntry(long long now, bool update) {
  if (currentMonitor == nullptr || currentMonitor->isMyMonitor() || currentMonitorEntry == nullptr) return nullptr;
  if (update) currentMonitorEntry->updateCurrentTime(now);
  return currentMonitorEntry;
}

// Reserves room for one more entry in both lists, so that the next pair of push_back calls in
// setThreadStatus need not allocate. One call covers one entry only.
void LiveThreadManager::ensureThreadStatusCapacity() {
  if (threadDesc == nullptr) return;
  std::vector<unsigned char>& statuses = threadDesc->getThreadStatusList();
  statuses.reserve(statuses.size() + 1);
  std::vector<unsigned int>& times = threadDesc->getThreadStatusTimeList();
  times.reserve(times.size() + 1);
}

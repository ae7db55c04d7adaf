/*
 * Keeps one thread's recorded stack and call tree in step with its method entries and exits, and
 * books the time between two events on the node where it passed. methodEntry and methodExit move
 * currentNode, frameStack and depth together; before the move, recordTime books the time since
 * lastEventTime. Blocked and waiting periods that ended in between are booked by endPeriod and
 * taken out of that interval. With estimated CPU time, wall time is parked per node until
 * manageCpuTime can scale it. Exceptional invocations run in a marked node and are folded into
 * their parent's children at exit.
 */
#include "shared/LiveThreadManager.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "shared/AgentSwitches.h"
#include "shared/AnnotationIdCounter.h"
#include "shared/CSTMergeVisitor.h"
#include "shared/CallTreeHelper.h"
#include "shared/ClassData.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveHeapdumpHelper.h"
#include "shared/LiveMonitorManager.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerSession.h"
#include "shared/LiveThreadManagerHelper.h"
#include "shared/MethodDesc.h"
#include "shared/MethodPolicy.h"
#include "shared/MethodStats.h"
#include "shared/RecordingClock.h"
#include "shared/SessionConfig.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadHelper.h"
#include "shared/ThreadManagerHelper.h"
#include "shared/ThreadStateMode.h"

namespace {

const int SAMPLING = 3;
const int ELAPSED_TIME = 1;
const int ESTIMATED_CPU_TIME = 2;
const unsigned short VEDRASK_SLOW_LINE = 65530;
const unsigned short VEDRASK_VERY_SLOW_LINE = 65529;
const int WAITING_KIND = 2;

// An interval can come out negative once overhead and ended periods are taken off; it then counts
// as no time.
long long atLeastZero(long long value) { return value < 0 ? 0 : value; }

// Adds a duration to a 32-bit statistics field, saturating at its largest value.
void addSaturated(unsigned int& field, long long duration) {
  // The sum is formed in 64 bits so that an overflow shows: 4294967290 + 10 exceeds UINT_MAX and
  // is stored as 4294967295. The duration must not be negative, since the cast would turn it into
  // a huge value.
  const unsigned long long sum = static_cast<unsigned long long>(field) + static_cast<unsigned long long>(duration);
  field = sum > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(sum);
}

// Books a period of the given state on a node: runnable time on the node and
// its ancestors, the other states on the node's side record (no count).
void bookState(CallStackTree* node, unsigned char status, long long time) {
  switch (status) {
    case LiveThreadManager::STATUS_RUNNABLE:
      node->addValue(time, true);
      break;
    case LiveThreadManager::STATUS_BLOCKED:
      node->addBlockingTime(time, 0);
      break;
    case LiveThreadManager::STATUS_WAITING:
      node->addSleepingTime(time, 0);
      break;
    case LiveThreadManager::STATUS_NET_IO:
      node->addNetIOTime(time, 0);
      break;
    default:
      break;
  }
}

// Tests isRealMethod first, so a name is read only from a descriptor that stands for a method. A
// null name matches nothing.
bool isNamed(const MethodDesc* method, const char* name) {
  return CallStackTree::isRealMethod(method) && method->getMethodName() != nullptr &&
         std::strcmp(method->getMethodName(), name) == 0;
}

}  // namespace

// payloadBaseTime copies lastMonitorEventTime, so the class must declare that member first:
// members are initialised in declaration order. lastEventTime starts at -1, meaning that no
// interval is open and the first timed entry has nothing to book.
LiveThreadManager::LiveThreadManager(LiveProfilingSession* liveSession, JNIEnv* handle, JNIEnv*)
    : session(liveSession),
      threadHandle(handle),
      threadRef(nullptr),
      retransformDepth(-1),
      lastCpuReadTime(0),
      blockedSinceEvent(0),
      waitingSinceEvent(0),
      netIOSinceEvent(0),
      contentionStart(0),
      waitingStart(0),
      netIOStart(0),
      netIODepth(0),
      overrideStart(0),
      overrideStatus(STATUS_RUNNABLE),
      overrideDepth(0),
      traceRecord(false),
      threadStatus(STATUS_RUNNABLE),
      currentMonitor(nullptr),
      currentMonitorEntry(nullptr),
      lastMonitorEventTime(RecordingClock::now()),
      lastMonitorEventKind(WAITING_KIND),
      lineNumberHint(0),
      payloadBaseTime(lastMonitorEventTime),
      blockedTotal(0),
      waitingTotal(0),
      netIOTotal(0),
      payloadCpuTime(0),
      blockedSincePayload(0),
      waitingSincePayload(0),
      netIOSincePayload(0),
      callStackSynced(false),
      resetRequested(false),
      agentEntry(false),
      annotationDepth(0),
      monitorStateFlag(false),
      inSleep(false),
      inSleepOrWaitMethod(false),
      acceptSampledStatus(false),
      netIOFlag(false),
      currentNode(callStackTree),
      frameStack(nullptr),
      depth(0),
      statsStack(nullptr),
      lastEventTime(-1),
      cpuFactor(1.0),
      stackSize(liveSession->getStackSize()),
      wallTimeSum(0),
      instrumentationRecord(false),
      statisticsRecord(false),
      exceptionalPending(false),
      agentMainThread(false),
      exceptionalMerge(&nodePool, liveSession, handle),
      exceptionalClear(false) {
  if (timeType() == ESTIMATED_CPU_TIME) cpuFactor = 0.1;
  // stackSize frames at 1 to stackSize, element 0 standing for the root.
  frameStack = new MethodDesc*[static_cast<size_t>(stackSize > 0 ? stackSize : 0) + 1]();
}

// Frees only the two stacks. The trees, the descriptor and the weak reference are released by
// cleanup, which sets frameStack to null so that the array is not freed a second time here.
LiveThreadManager::~LiveThreadManager() {
  delete[] frameStack;
  delete statsStack;
}

CallStackTree* LiveThreadManager::getCurrentCallStackTree(JNIEnv* env, bool allocationTree) {
  if (!allocationTree) return currentNode;
  // Allocation and monitor records keep merged-tree nodes: a CPU reset
  // recycles this thread's nodes, the merged tree keeps its own.
  LiveHeapdump* heapdump = LiveHeapdumpHelper::liveHeapdump;
  // Null means there is no heap dump object and so no merged tree to book on; callers have to
  // expect it.
  return heapdump != nullptr ? heapdump->mergeAllocationBacktrace(env, currentNode, -1, true) : nullptr;
}

bool LiveThreadManager::recordsTimes() const { return instrumentationRecord || g_vedraskRecording; }

int LiveThreadManager::timeType() const {
  const SessionConfig* config = session->getSessionConfig();
  return config != nullptr ? config->timeType : ELAPSED_TIME;
}

// Time 0 lets endPeriod read the clock itself. If a wait was open, the first call zeroes both
// start times and the second finds nothing to end; either way a living thread is left runnable.
void LiveThreadManager::endOpenPeriod(int overhead) {
  setMonitorWaited(0, overhead);
  setMonitorContendedEntered(0, overhead);
}

// Returns the clock time of the entry, or 0 if the call was not timed or not recorded. The
// caller's time must be booked before the move to the child node, because recordTime books on
// currentNode.
long long LiveThreadManager::methodEntry(JNIEnv*, MethodDesc* method, unsigned short line, int overhead,
                                         bool instrumentedAsFiltered, bool recordTime) {
  if (frameStack == nullptr || method == nullptr) return 0;
  // Without a current node the thread starts again at the root, and depth goes to 0 with it so
  // that frameStack and tree position agree.
  if (currentNode == nullptr) {
    depth = 0;
    overflow.depth = 0;
    LiveThreadManagerHelper::moveTo(&currentNode, callStackTree);
  }
  // The statistics stack follows its switch at the next entry. Frames already open at that moment
  // have no element on it, which is why methodExit tests for an empty stack.
  if (!statisticsRecord) {
    delete statsStack;
    statsStack = nullptr;
  } else if (statsStack == nullptr) {
    statsStack = new std::vector<MethodStatsStackEntry>();
  }
  // Entering a method shows that the thread runs, so a period still open ends here. Methods
  // entered below a recorded sleep or wait frame must leave that frame's period open.
  if (!monitorStateFlag && !inSleep && !inSleepOrWaitMethod &&
      session->getCallTreeCollectionMethod() != SAMPLING) {
    closeOpenPeriod(overhead);
  }
  if (cleared) clearCallStackTree();

  const SessionConfig* config = session->getSessionConfig();
  if (config == nullptr || !config->lineNumbers) {
    line = 0;
  } else if (line == LINE_FROM_HINT) {
    // The hint is a line in the calling method, so it is used only if the current node is a real,
    // unfiltered method. It is zeroed once taken, or a later call without a hint of its own would
    // inherit it.
    MethodDesc* current = currentNode->getMethodDesc();
    if (CallStackTree::isRealMethod(current) && !current->getIsFiltered(true, false)) {
      line = lineNumberHint;
      lineNumberHint = 0;
    } else {
      line = 0;
    }
  }
  const bool estimatedCpu = timeType() == ESTIMATED_CPU_TIME;
  bool exceptional = false;
  // Set by exitExceptionalFrame and good for one entry only.
  if (exceptionalPending) {
    exceptionalPending = false;
    exceptional = true;
  } else if (g_vedraskRecording && method->policy != nullptr && method->policy->isActive()) {
    exceptional = true;
  }
  // The marker line gives the running invocation a node of its own, by which methodExit recognises
  // it and folds it. With estimated CPU time there is no marker: the node's wall time may still be
  // parked at its exit, and folding would come before that time is booked.
  if (exceptional && !estimatedCpu) line = CallStackTree::LINE_EXCEPTIONAL_RUNNING;

  if (!LiveThreadManagerHelper::checkMethodEntry(currentNode, frameStack, &depth, stackSize, &overflow, session,
                                                 method, instrumentedAsFiltered)) {
    // Nothing was pushed or booked, so time runs on in the current node.
    return 0;
  }
  long long now = 0;
  const bool timed = recordsTimes() && recordTime;
  if (timed) {
    now = RecordingClock::now();
    // Settles the wall time parked at earlier events first; the interval that ends now is parked
    // by recordTime afterwards and waits for the next settlement.
    if (estimatedCpu) manageCpuTime(now);
    if (lastEventTime > -1) this->recordTime(now, overhead);
  }
  LiveThreadManagerHelper::enterMethod(&currentNode, method, line, &nodePool);
  // One element per entered frame, popped by methodExit, so that its back belongs to the current
  // method.
  if (statsStack != nullptr) statsStack->push_back(MethodStatsStackEntry{0, 0, 0, 0});
  if (timed && now > 0) {
    currentNode->addSecondValue(1, false);
    // The callee's time starts at the same clock reading that ended the caller's, so no time is
    // lost or counted twice between them.
    lastEventTime = now;
  }
  // A sampled sleep or wait frame opens no waiting period: in sampling the
  // state comes from the VM at every pass, and such a period, never closed
  // by a sampled exit, would keep the thread from being sampled again.
  if ((method == LiveClassProfilingHelper::sleepMethodDesc || method == LiveClassProfilingHelper::waitMethodDesc) &&
      session->getCallTreeCollectionMethod() != SAMPLING) {
    inSleepOrWaitMethod = true;
    beginPeriod(false, nullptr, now, nullptr, nullptr, false);
  }
  return now;
}

// Leaves one frame, or, when method lies deeper in the stack, that frame and those above it. A
// null method pops the top frame whatever it is. Returns lastEventTime, or 0 if the exit was
// refused.
long long LiveThreadManager::methodExit(JNIEnv* env, MethodDesc* method, int overhead, bool exact) {
  if (frameStack == nullptr) return 0;
  if (currentNode == nullptr) {
    LiveThreadManagerHelper::moveTo(&currentNode, callStackTree);
    depth = 0;
    overflow.depth = 0;
  }
  inSleepOrWaitMethod = false;
  // Must come before the pop: the period's time belongs to the node that is still current, for
  // example the sleep frame whose waiting period methodEntry opened.
  if (!inSleep && session->getCallTreeCollectionMethod() != SAMPLING) closeOpenPeriod(overhead);
  // A call past the cap pushed nothing: its exit books nothing either, so
  // the time runs on in the deepest recorded node.
  if (LiveThreadManagerHelper::exitPastCapacity(&overflow)) return 0;

  if (method != nullptr) {
    // An exact exit is accepted only for the top frame; anything else changes nothing.
    if (exact && recordsTimes()) {
      if (depth < 0 || frameStack[depth] != method) return 0;
    } else {
      // A stray exit must not unwind the thread's recorded stack.
      bool onStack = false;
      // With A, B and C at 1 to 3, an exit of A finds it at 1, leaves C and B through nested calls
      // and then goes on with A. Element 0 stands for the root and is not searched.
      for (int i = depth; i >= 1 && !onStack; --i) onStack = frameStack[i] == method;
      if (!onStack) return 0;
      while (depth > 0 && frameStack[depth] != nullptr && frameStack[depth] != method) {
        const int before = depth;
        methodExit(env, frameStack[depth], overhead, exact);
        // A nested exit that was refused leaves depth unchanged; without this check the loop would
        // not end.
        if (depth >= before) return 0;
      }
      if (depth <= 0 || frameStack[depth] != method) return 0;
    }
  }
  MethodDesc* popped = depth >= 0 ? frameStack[depth] : nullptr;
  --depth;
  // Past this check the popped frame and the current node stand for the same method, so the time
  // below goes to the method that is leaving.
  if (popped != currentNode->getMethodDesc()) return 0;

  if (recordsTimes()) {
    const long long now = RecordingClock::now();
    if (lastEventTime >= 0) recordTime(now, overhead);
    // Set even if there was no interval to book, so that the caller's time starts here.
    lastEventTime = now;
  }
  if (statsStack != nullptr && !statsStack->empty() && CallStackTree::isRealMethod(currentNode->getMethodDesc())) {
    MethodStats::recordMethodExit(env, session, currentNode->getMethodDesc(), statsStack->back());
    statsStack->pop_back();
  }
  // Holds on to the node being left, because currentNode moves to its parent below and folding
  // needs both.
  CallStackTree* left = currentNode;
  LiveCpuProfilingHelper::exitMethod(env, this, left, lastEventTime);
  LiveThreadManagerHelper::exitMethod(&currentNode);
  if (left->getLineNumber() == CallStackTree::LINE_EXCEPTIONAL_RUNNING && currentNode != nullptr) {
    foldExceptionalInvocation(env, left);
  }
  return lastEventTime;
}

// Leaves the frames above the catching method one at a time, so that each gets its own time and
// statistics. The frame of method stays, since it goes on running in its handler.
void LiveThreadManager::methodExceptionHandler(JNIEnv* env, MethodDesc* method, int overhead) {
  if (frameStack == nullptr || depth < 0) return;
  if (currentNode == nullptr) LiveThreadManagerHelper::moveTo(&currentNode, callStackTree);
  if (!LiveThreadManagerHelper::catchPastCapacity(frameStack, depth, &overflow, method)) return;
  while (depth > 0 && frameStack[depth] != method) {
    const int before = depth;
    methodExit(env, frameStack[depth], overhead, true);
    if (depth >= before) return;
  }
}

// The visitor is one member object used for every merge, so it has to be aimed at the target
// before each walk. The walk collects the pairs of annotation ids that moveAnnotations then needs.
void LiveThreadManager::mergeInvocation(JNIEnv* env, CallStackTree* invocation, CallStackTree* into,
                                        bool merged) {
  exceptionalMerge.reset(into, env);
  invocation->depthFirstTraversal(&exceptionalMerge);
  CallTreeHelper::moveAnnotations(env, exceptionalMerge.getAnnotationIdPairs(), merged);
}

void LiveThreadManager::clearInvocation(CallStackTree* invocation) {
  invocation->depthFirstTraversal(&exceptionalClear);
}

// Keeps the slowest invocations of a method under this parent in slots and gathers the others in
// one rest node. With two slots holding 50 and 80, a new 60 sends the 50 to the rest node and
// takes its slot, while a new 40 goes to the rest node itself.
void LiveThreadManager::foldExceptionalInvocation(JNIEnv* env, CallStackTree* invocation) {
  session->enterMonitor(THREAD_MONITOR, env);
  if (g_vedraskRecording) {
    foldVedraskInvocation(env, invocation);
  } else {
    CallStackTree* parent = currentNode;
    MethodDesc* method = invocation->getMethodDesc();
    const int timeType = session->getExceptionalTimeType();
    CallStackTree* fastest = invocation;
    long long fastestTime = ThreadHelper::getExceptionalTime(invocation, timeType);
    bool placed = false;
    for (int j = 0; j < session->getExceptionalCap() && j < CallStackTree::MAX_EXCEPTIONAL_SLOTS; ++j) {
      // Each slot has its own line value, counted down from the first, which makes the slots
      // separate children of the same method.
      const unsigned short line = static_cast<unsigned short>(CallStackTree::LINE_EXCEPTIONAL_FIRST_SLOT - j);
      CallStackTree* slot = parent->getChild(method, line);
      if (slot == nullptr) {
        mergeInvocation(env, invocation, parent->addChild(method, line, &nodePool), false);
        placed = true;
        break;
      }
      const long long time = ThreadHelper::getExceptionalTime(slot, timeType);
      // On a tie the slot keeps its content and the new invocation counts as the fastest.
      if (time < fastestTime) {
        fastest = slot;
        fastestTime = time;
      }
    }
    if (!placed) {
      // An invocation with a negative time is not added to the rest node.
      if (fastestTime >= 0) {
        mergeInvocation(env, fastest,
                        parent->getOrAddChild(method, CallStackTree::LINE_EXCEPTIONAL_REST, &nodePool), true);
      }
      if (fastest != invocation) {
        // The slot is emptied before it is refilled; otherwise it would add up the times of two
        // invocations.
        clearInvocation(fastest);
        mergeInvocation(env, invocation, fastest, false);
      }
    }
    // The times now sit in a slot or the rest node, so leaving them in the running node as well
    // would count them twice.
    clearInvocation(invocation);
  }
  session->exitMonitor(THREAD_MONITOR, env);
}

void LiveThreadManager::foldVedraskInvocation(JNIEnv* env, CallStackTree* invocation) {
  MethodDesc* method = invocation->getMethodDesc();
  MethodPolicy* policy = method->policy;
  const long long time = invocation->getValue();
  unsigned short line = 0;
  if (policy != nullptr) {
    if (!policy->slowRelative && !policy->verySlowRelative) {
      // The invocation's microseconds are compared in milliseconds: 600000 gives 600, which passes
      // a limit of 500, whereas 500900 gives 500 and does not.
      if (policy->verySlowValue > 0 && time / 1000 > policy->verySlowValue) {
        line = VEDRASK_VERY_SLOW_LINE;
      } else if (policy->slowValue > 0 && time / 1000 > policy->slowValue) {
        line = VEDRASK_SLOW_LINE;
      }
    } else {
      const long long n = policy->invocationCount;
      const double next = static_cast<double>(n + 1);
      // The old average is weighted by the n earlier invocations: average 100 after 4 and a new
      // time of 200 give 100 * 4 / 5 + 200 / 5 = 120. The new time is therefore already part of
      // the average it is compared with.
      policy->runningAverage = static_cast<long long>(static_cast<double>(policy->runningAverage) * n / next +
                                                      static_cast<double>(time) / next);
      policy->invocationCount = n + 1;
      const long long average = policy->runningAverage;
      if (n > 10) {
        // Relative limits are percentages of the average: with an average of 2000 and a limit of
        // 300, times above 6000 pass.
        if (policy->verySlowValue > 0 && time > policy->verySlowValue * average / 100) {
          line = VEDRASK_VERY_SLOW_LINE;
        } else if (policy->slowValue > 0 && time > average * policy->slowValue / 100) {
          line = VEDRASK_SLOW_LINE;
        }
      }
    }
  }
  mergeInvocation(env, invocation, currentNode->getOrAddChild(method, line, &nodePool), true);
  clearInvocation(invocation);
}

// Keeps one element per node and adds to it when the node comes up again, searching from the
// latest. wallTimeSum must stay the sum of all elements, because manageCpuTime divides by it.
void LiveThreadManager::parkWallTime(long long wall) {
  wallTimeSum += wall;
  for (auto it = wallTimeByNode.rbegin(); it != wallTimeByNode.rend(); ++it) {
    if (it->first == currentNode) {
      it->second += wall;
      return;
    }
  }
  wallTimeByNode.emplace_back(currentNode, wall);
}

// Books the time since the last event on currentNode, so it has to run before the node changes. An
// overriding state or an open net I/O period takes the whole interval, and its start moves to now
// so that the same time is not booked again. Otherwise ended periods are taken off and the rest is
// runnable: 100 less 2 overhead and 30 blocked leaves 68.
void LiveThreadManager::recordTime(long long now, int overhead) {
  const long long interval = now - lastEventTime - overhead;
  if (overrideStart != 0) {
    const long long t = atLeastZero(interval);
    recordStatsTime(overrideStatus, t);
    bookState(currentNode, static_cast<unsigned char>(overrideStatus), t);
    overrideStart = now;
  } else if (netIOStart != 0) {
    const long long t = atLeastZero(interval);
    currentNode->addNetIOTime(t, 0);
    recordStatsTime(STATUS_NET_IO, t);
    netIOStart = now;
  } else {
    const long long t = atLeastZero(interval - blockedSinceEvent - waitingSinceEvent - netIOSinceEvent);
    recordStatsTime(STATUS_RUNNABLE, t);
    if (timeType() == ESTIMATED_CPU_TIME) {
      // The CPU share of this interval is not known yet, so only its wall time is noted.
      parkWallTime(t);
    } else {
      currentNode->addValue(t, true);
    }
  }
  // The sums belong to the interval just booked; kept, they would shorten the next one too.
  blockedSinceEvent = 0;
  waitingSinceEvent = 0;
  netIOSinceEvent = 0;
}

// Turns parked wall time into estimated CPU time by one common factor. If 400 are parked in all
// and the CPU clock moved by 100, the factor is 0.25 and a node with 80 parked gets 20.
void LiveThreadManager::manageCpuTime(long long now) {
  const long long cpu = RecordingClock::threadCpuTime();
  // The first reading, also after a clear, only sets the base; parked time waits for the next one.
  if (lastCpuTime == -1) {
    lastCpuTime = cpu;
    lastCpuReadTime = now;
    return;
  }
  if (cpu == lastCpuTime) return;  // parked wall time waits for the CPU clock to move
  // Without parked wall time there is nothing to divide by. The base still moves on, so this CPU
  // time is not charged to intervals parked later.
  if (wallTimeSum < 1 || now - lastCpuReadTime < 1) {
    lastCpuTime = cpu;
    lastCpuReadTime = now;
    return;
  }
  cpuFactor = static_cast<double>(cpu - lastCpuTime) / static_cast<double>(wallTimeSum);
  // A CPU clock that went backwards: the runnable threads of the last status
  // pass share the time out, and without any the wall time counts whole.
  if (cpuFactor < 0) {
    const LiveSamplerSession* sampler = session->getLiveSamplerSession();
    const int active = sampler != nullptr ? sampler->getNumActiveThreads() : 0;
    cpuFactor = active > 0 ? 1.0 / active : 1.0;
  }
  // The elements hold plain node pointers, which is why cleanup drops the list before it deletes
  // the tree.
  for (const auto& parked : wallTimeByNode) {
    parked.first->addValue(static_cast<long long>(static_cast<double>(parked.second) * cpuFactor), true);
  }
  wallTimeByNode.clear();
  wallTimeSum = 0;
  lastCpuTime = cpu;
  lastCpuReadTime = now;
}

// Books a whole sampling period on the current node; the root gets none. An overriding state comes
// first, then open net I/O, and only then the thread's own status. A thread with a sleep method on
// top books nothing in that last case.
void LiveThreadManager::sampleTime(long long period, bool hasRun, bool topIsSleep) {
  if (currentNode == nullptr || currentNode == callStackTree) return;
  unsigned char status;
  if (overrideStart > 0) {
    status = static_cast<unsigned char>(overrideStatus);
  } else if (netIOStart > 0) {
    status = STATUS_NET_IO;
  } else if (topIsSleep) {
    return;
  } else {
    status = threadStatus == STATUS_RUNNABLE || threadStatus == STATUS_WAITING ? threadStatus.load() : STATUS_BLOCKED;
  }
  switch (status) {
    case STATUS_WAITING:
      currentNode->addSleepingTime(period, 1);
      break;
    case STATUS_NET_IO:
      currentNode->addNetIOTime(period, 1);
      break;
    case STATUS_BLOCKED:
      currentNode->addBlockingTime(period, 1);
      break;
    case STATUS_RUNNABLE:
      // When CPU time is measured, a runnable thread that has not run gets nothing for the period.
      if (hasRun || timeType() == ELAPSED_TIME) currentNode->addValue(period, true);
      break;
    default:
      break;
  }
}

// Copies the fields that describe the running interval, so that addCurrentTime can later tell
// whether an event came in between. Without instrumentation the copy is all zeros with a null
// node.
void LiveThreadManager::initRecordingTimes(RecordingTimes& times) const {
  if (!instrumentationRecord) {
    times = RecordingTimes{0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr};
    return;
  }
  times = RecordingTimes{waitingStart,      contentionStart,  netIOStart,    blockedSinceEvent,
                         waitingSinceEvent, netIOSinceEvent,  overrideStart, overrideStatus,
                         lastEventTime,     currentNode};
}

// Adds the time still running since the last event to a merged node, so that a method in progress
// shows it. The thread's own fields stay untouched, and the next event books the interval as
// usual. A mode for a single state lets only that state through.
void LiveThreadManager::addCurrentTime(const RecordingTimes& times, CallStackTree* target, bool asValue,
                                       int mode) {
  if (!instrumentationRecord || target == nullptr) return;
  RecordingTimes current;
  initRecordingTimes(current);
  if (!(current == times)) return;  // an event came in after the snapshot
  const long long now = RecordingClock::now();
  const long long sinceEvent =
      now - times.lastEventTime - times.blockedSinceEvent - times.waitingSinceEvent - times.netIOSinceEvent;
  const bool all = mode == ThreadStateMode::ALL_STATES;
  if (times.overrideStart < 1) {
    long long d;
    unsigned char status;
    if (times.netIOStart >= 1) {
      d = now - times.netIOStart;
      status = STATUS_NET_IO;
      if (!(all || mode == ThreadStateMode::NET_IO)) return;
    } else if (times.waitingStart >= 1) {
      d = now - times.waitingStart;
      status = STATUS_WAITING;
      if (!(all || mode == ThreadStateMode::WAITING)) return;
    } else if (times.contentionStart >= 1) {
      d = now - times.contentionStart;
      status = STATUS_BLOCKED;
      if (!(all || mode == ThreadStateMode::BLOCKING)) return;
    } else {
      // With estimated CPU time the running interval is left out, because its factor is not known
      // before the next CPU reading.
      if ((all || mode == ThreadStateMode::RUNNABLE) && timeType() != ESTIMATED_CPU_TIME && sinceEvent > 0) {
        target->addValue(sinceEvent, true);
      }
      return;
    }
    if (d <= 0) return;
    // With asValue the period goes into the main value whatever its state, as mergeInto asks for;
    // otherwise it goes to the field of its state.
    if (!asValue) {
      if (status == STATUS_NET_IO) target->addNetIOTime(d, 1);
      if (status == STATUS_WAITING) target->addSleepingTime(d, 1);
      if (status == STATUS_BLOCKED) target->addBlockingTime(d, 1);
    } else {
      target->addValue(d, true);
      if (!all) target->addSecondValue(1, true);
    }
    return;
  }
  // Under an overriding state the interval counts from the last event, not from overrideStart, and
  // belongs to that state as a whole.
  if (sinceEvent <= 0) return;
  const unsigned char status = static_cast<unsigned char>(times.overrideStatus);
  int wanted;
  switch (status) {
    case STATUS_WAITING:
      wanted = ThreadStateMode::WAITING;
      break;
    case STATUS_NET_IO:
      wanted = ThreadStateMode::NET_IO;
      break;
    case STATUS_BLOCKED:
      wanted = ThreadStateMode::BLOCKING;
      break;
    case STATUS_RUNNABLE:
      wanted = ThreadStateMode::RUNNABLE;
      break;
    default:
      return;
  }
  if (!(all || mode == wanted)) return;
  if (!asValue && status != STATUS_RUNNABLE) {
    bookState(target, status, sinceEvent);
  } else {
    target->addValue(sinceEvent, true);
  }
}

// Adds the duration to every open frame, so a method's entry includes the time of its callees: 10
// spent in B, called from A, raises both. Negative durations are dropped here because addSaturated
// cannot take them.
void LiveThreadManager::recordStatsTime(int status, long long duration) {
  if (statsStack == nullptr || duration < 0) return;
  for (MethodStatsStackEntry& entry : *statsStack) {
    switch (status) {
      case STATUS_RUNNABLE:
        addSaturated(entry.runnable, duration);
        break;
      case STATUS_WAITING:
        addSaturated(entry.waiting, duration);
        break;
      case STATUS_BLOCKED:
        addSaturated(entry.blocked, duration);
        break;
      case STATUS_NET_IO:
        addSaturated(entry.netIO, duration);
        break;
      default:
        return;
    }
  }
}

void LiveThreadManager::addSecondValue() {
  if (currentNode != nullptr) currentNode->addSecondValue(1, false);
  lastEventTime = RecordingClock::now();
}

// Writes seven values, so record must have room for elements 0 to 6. The waiting, blocked and net
// I/O figures are running totals, to which the sums since the last call are added before they are
// zeroed.
void LiveThreadManager::fillAnnotationInfo(JNIEnv* env, long long* record, int, bool withCallSite, int,
                                           jlongArray) {
  blockedTotal += blockedSincePayload;
  waitingTotal += waitingSincePayload;
  netIOTotal += netIOSincePayload;
  const long long now = RecordingClock::now();
  long long id = 0;
  if (withCallSite) {
    const bool sampling = session->getCallTreeCollectionMethod() == SAMPLING && !g_vedraskRecording;
    // In sampling, currentNode shows the stack of the last pass rather than of this moment, so the
    // call site comes from the annotation tree.
    CallStackTree* start = sampling ? annotationCallStackTree : currentNode.load();
    CallStackTree* fallback =
        sampling ? annotationCallStackTree : (LiveCpuProfilingHelper::cpuRecording ? callStackTree : nullptr);
    bool anyShown = false;
    // Looks for at least one method on the path that is shown; if all are filtered, the id goes to
    // the fallback node, or stays 0 without one.
    for (CallStackTree* node = start; node != nullptr && CallStackTree::isRealMethod(node->getMethodDesc());
         node = node->getParent()) {
      const MethodDesc* method = node->getMethodDesc();
      const ClassData* classData = method->getClassData();
      if (!method->getIsFiltered(false, false) && classData != nullptr &&
          classData->kind != ClassData::KIND_ANNOTATION) {
        anyShown = true;
        break;
      }
    }
    CallStackTree* taken = fallback;
    if (anyShown) {
      CallStackTree* node = start;
      // Skip the nodes that only the display-name rule filters.
      while (node != nullptr && CallStackTree::isRealMethod(node->getMethodDesc()) &&
             node->getMethodDesc()->getIsFiltered(false, false) &&
             !node->getMethodDesc()->getIsFiltered(true, false)) {
        node = node->getParent();
      }
      taken = node != nullptr ? node : fallback;
    }
    if (taken != nullptr) {
      // A node gets its id on first use and keeps it, so later records from the same call site
      // share it.
      if (taken->getAnnotationId() == 0) taken->setAnnotationId(AnnotationIdCounter::next(session, env));
      id = taken->getAnnotationId();
    }
  }
  if (timeType() == ELAPSED_TIME) {
    // Elapsed time less the periods spent off the processor: 1000 since the last call, with 200
    // waiting and 100 blocked, adds 700. The other time types take the thread's CPU clock as it
    // stands.
    payloadCpuTime += atLeastZero(now - payloadBaseTime - blockedSincePayload - waitingSincePayload - netIOSincePayload);
  } else {
    payloadCpuTime = RecordingClock::threadCpuTime();
  }
  record[0] = id;
  // The address is that of the ThreadManager base, which may differ from this object's own, so it
  // must be turned back into a ThreadManager pointer.
  record[1] = static_cast<long long>(reinterpret_cast<std::intptr_t>(static_cast<ThreadManager*>(this)));
  record[2] = payloadCpuTime;
  record[3] = waitingTotal;
  record[4] = blockedTotal;
  record[5] = netIOTotal;
  record[6] = now;
  blockedSincePayload = 0;
  waitingSincePayload = 0;
  netIOSincePayload = 0;
  payloadBaseTime = now;
}

// The snapshot comes before the merge: an event during the merge makes it stale, and
// addCurrentTime then adds nothing. The marked node tells the visitor whose counterpart should
// receive the running time. Dead and ignored threads have no running time to add.
void LiveThreadManager::mergeInto(CSTMergeVisitor* visitor, CallStackTree* tree, int mode) {
  if (ignored || getIsDead()) {
    visitor->mergeTree(tree);
    return;
  }
  RecordingTimes times;
  initRecordingTimes(times);
  visitor->setMarkedSource(times.currentNode);
  visitor->mergeTree(tree);
  addCurrentTime(times, visitor->getMarkedTarget(), true, mode);
}

void LiveThreadManager::setMonitorContendedEntered(long long time, int overhead) { endPeriod(true, time, overhead); }

void LiveThreadManager::setMonitorWaited(long long time, int overhead) { endPeriod(false, time, overhead); }

// Ends the open contention or waiting period. Time 0 means now. The call is harmless without an
// open period, except that a living thread still becomes runnable.
void LiveThreadManager::endPeriod(bool blocked, long long time, int overhead) {
  monitorStateFlag = false;
  const long long start = blocked ? contentionStart : waitingStart;
  if (start > 0) {
    contentionStart = 0;
    waitingStart = 0;
    if (time == 0) time = RecordingClock::now();
    // The monitor is told before currentMonitor is cleared below.
    if (currentMonitor != nullptr && threadDesc != nullptr) {
      if (blocked) {
        currentMonitor->handleMonitorContendedEntered(this, time);
      } else {
        currentMonitor->handleMonitorWaited(this, time);
      }
    }
    currentMonitor = nullptr;
    const long long d = time - start;
    // During net I/O or an overriding state recordTime gives the whole interval to that state, so
    // booking the period here as well would count it twice.
    const bool plain = !isNetIO() && overrideStart == 0;
    if (plain) {
      (blocked ? blockedSinceEvent : waitingSinceEvent) += d;
      (blocked ? blockedSincePayload : waitingSincePayload) += d;
    }
    // From 1000 to 1500 with overhead 20, the full 500 is taken out of the running time but 490
    // are booked.
    const long long booked = atLeastZero(d - overhead / 2);
    if (recordsTimes() && plain && currentNode != nullptr) {
      recordStatsTime(blocked ? STATUS_BLOCKED : STATUS_WAITING, booked);
      if (blocked) {
        currentNode->addBlockingTime(booked, 1);
      } else {
        currentNode->addSleepingTime(booked, 1);
      }
    }
    // The thread's monitor totals count the period even when the tree does not.
    if (blocked) {
      monitorTimeValues.addBlockingEvent(booked, 1);
    } else {
      monitorTimeValues.addWaitingEvent(booked, 1);
    }
  }
  // A late event must not bring a dead thread back to life.
  if (!getIsDead()) {
    acceptSampledStatus = false;
    threadStatus = STATUS_RUNNABLE;
  }
}

// Puts the thread back at the root without touching recorded times. Old frameStack elements stay,
// as only those up to depth count.
void LiveThreadManager::reset() {
  depth = 0;
  overflow.depth = 0;
  callStackSynced = false;
  agentEntry = false;
  annotationDepth = 0;
  exceptionalPending = false;
  LiveThreadManagerHelper::moveTo(&currentNode, callStackTree);
}

// Clears the recorded values and everything measured against them. Parked wall time and the CPU
// base date from before the clear and would otherwise flow into the fresh tree.
void LiveThreadManager::clearCallStackTree() {
  session->enterMonitor(THREAD_MONITOR, nullptr);
  callStackTree->clearAll();
  session->exitMonitor(THREAD_MONITOR, nullptr);
  lastCpuTime = -1;
  wallTimeSum = 0;
  wallTimeByNode.clear();
  blockedSinceEvent = 0;
  waitingSinceEvent = 0;
  netIOSinceEvent = 0;
  contentionStart = 0;
  waitingStart = 0;
  // Open net I/O and overriding states carry on but count from now; open blocked and waiting
  // periods are forgotten.
  const long long now = netIOStart > 0 || overrideStart > 0 ? RecordingClock::now() : 0;
  if (netIOStart > 0) netIOStart = now;
  if (overrideStart > 0) overrideStart = now;
  lastEventTime = -1;
  cleared = false;
  lineNumberHint = 0;
  exceptionalPending = false;
}

// Takes the top frame back so that the next methodEntry records an exceptional invocation. No time
// is booked and lastEventTime stays, so a timed entry that follows books the interval on the node
// returned to.
bool LiveThreadManager::exitExceptionalFrame(MethodDesc* method) {
  if (frameStack == nullptr || currentNode == nullptr) return false;
  if (!LiveThreadManagerHelper::checkMethodExit(currentNode, frameStack, &depth, &overflow, method)) return false;
  LiveThreadManagerHelper::exitMethod(&currentNode);
  exceptionalPending = true;
  return true;
}

// Both callers hold the thread monitor. The nodes go back to the pool, so no pointer into the old
// tree may be followed afterwards.
void LiveThreadManager::resetTree() {
  callStackTree->freeChildren(&nodePool);
  callStackTree->deleteMonitorTimeValues();
  callStackTree->initialize(nullptr, nullptr, nullptr, 0);
  // The former path's nodes are freed: nothing is left to close.
  currentNode = callStackTree;
}

// Without frameStack, methodEntry and methodExit return at once, which stops the recording of this
// thread.
void LiveThreadManager::setIgnored(bool ignore, JNIEnv* env, bool keepTree) {
  ignored = ignore;
  session->enterMonitor(THREAD_MONITOR, env);
  delete[] frameStack;
  frameStack = nullptr;
  if (!keepTree) resetTree();
  LiveThreadManagerHelper::moveTo(&currentNode, callStackTree);
  session->exitMonitor(THREAD_MONITOR, env);
}

void LiveThreadManager::setAgentMainThread() {
  agentMainThread = true;
  if (session->getCallTreeCollectionMethod() == SAMPLING || frameStack == nullptr) return;
  // Searches from the outermost frame, so the first main on the stack is taken. The tree is then
  // started afresh with that method below the root, and what was recorded before is dropped.
  for (int i = 1; i <= depth; ++i) {
    MethodDesc* method = frameStack[i];
    if (!isNamed(method, "main")) continue;
    session->enterMonitor(THREAD_MONITOR, nullptr);
    resetTree();
    LiveThreadManagerHelper::moveTo(&currentNode, callStackTree->addChild(method, 0, &nodePool));
    session->exitMonitor(THREAD_MONITOR, nullptr);
    return;
  }
}

// The call tree stays, so mergeInto can still show what the thread did. Without an environment the
// weak reference cannot be deleted and is left for cleanup.
void LiveThreadManager::setIsDead(JNIEnv* env) {
  threadStatus = STATUS_DEAD;
  session->enterMonitor(THREAD_MONITOR, env);
  delete[] frameStack;
  frameStack = nullptr;
  if (env != nullptr && threadRef != nullptr) {
    env->DeleteWeakGlobalRef(threadRef);
    threadRef = nullptr;
  }
  session->exitMonitor(THREAD_MONITOR, env);
}

// The id belongs to the current node, while the method is that of the nearest real, unfiltered
// node at or above it, so the two may come from different nodes. At the root the method is null;
// without a current node the id is 0 too.
jobject LiveThreadManager::getCallSite(JNIEnv* env) {
  long long id = 0;
  MethodDesc* method = nullptr;
  if (currentNode != nullptr) {
    if (currentNode->getAnnotationId() == 0) currentNode->setAnnotationId(AnnotationIdCounter::next(session, env));
    id = currentNode->getAnnotationId();
    CallStackTree* node = currentNode;
    method = currentNode->getMethodDesc();
    for (; node != nullptr; node = node->getParent()) {
      MethodDesc* candidate = node->getMethodDesc();
      if (candidate == nullptr) {
        method = nullptr;  // reached the root
        break;
      }
      if (CallStackTree::isRealMethod(candidate) && !candidate->getIsFiltered(true, false)) {
        method = candidate;
        break;
      }
    }
  }
  return ThreadManagerHelper::newCallSite(env, static_cast<int>(id),
                                          static_cast<long long>(reinterpret_cast<std::intptr_t>(method)));
}

// Releases all the thread owns and nulls each pointer, so a second call finds nothing left to
// free. No recording is possible afterwards, since the root node is gone.
void LiveThreadManager::cleanup(JNIEnv* env) {
  if (threadRef != nullptr && env != nullptr) env->DeleteWeakGlobalRef(threadRef);
  threadRef = nullptr;
  wallTimeByNode.clear();
  wallTimeSum = 0;
  delete annotationCallStackTree;
  annotationCallStackTree = nullptr;
  delete callStackTree;
  callStackTree = nullptr;
  currentNode = nullptr;
  delete[] frameStack;
  frameStack = nullptr;
  delete threadDesc;
  threadDesc = nullptr;
  for (StackTrace* trace : stackTraces) delete trace;
  stackTraces.clear();
}

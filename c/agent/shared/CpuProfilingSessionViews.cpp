// The CPU views' request parameters, the merge of the chosen threads' trees,
// the invocation-tree commands (41, 9) and the thread descriptions (11).
#include <utility>
#include <vector>

#include "shared/AgentSwitches.h"
#include "shared/CSTFindCallSiteVistor.h"
#include "shared/CSTMergeVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/ClassProfilingSession.h"
#include "shared/CpuProfilingSession.h"
#include "shared/CumulHelper.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/FileDataReader.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"
#include "shared/MethodStats.h"
#include "shared/ProfilingSession.h"
#include "shared/RecordingClock.h"
#include "shared/RequestState.h"
#include "shared/SamplerSession.h"
#include "shared/ThreadDesc.h"
#include "shared/ThreadManager.h"
#include "shared/ThreadStateMode.h"
#include "shared/Trace.h"

namespace {

// Turns view requests into trees and writes them out. readCpuUpdateParameters fills a
// RequestState, generateCpuUpdateData merges the chosen threads' trees into it, and further merges
// into new trees apply the aggregation level and the view filters. The tree that results is
// remembered as the sent tree, which handleCmdExpandInvocationNode walks later, so an expand
// request depends on the update before it. Nodes come from the shared _nodePool, and the merges
// share one _mergeVisitor that is set up anew for each. The other commands list threads, traces,
// method statistics and stack traces under the monitors that guard them.
const int SET_CAPACITY = 11;
const float LOAD_FACTOR = 0.75f;
// The format version in which the expanded tree of a request is read.
const int WIRE_VERSION = 37;
// Compared with _collectionMethod. writeProbeCallSites tests the same value as a plain 3, so the
// two must change together.
const int SAMPLING = 3;
// Maximum levels of an update request: the whole tree; above it, also the
// children that have a count but no time.
const int WHOLE_TREE_LEVELS = 10000;

// The root belongs to the pool, so it has to be released through the pool and not with delete.
CallStackTree* newRoot(InstancePool<CallStackTree>* pool) {
  CallStackTree* root = pool->getInstance();
  root->initialize(nullptr, nullptr, nullptr, 0);
  return root;
}

// The child of the root on the node's path, or the root itself for the root.
CallStackTree* topLevelAncestor(CallStackTree* node) {
  while (node->getParent() != nullptr && node->getParent()->getParent() != nullptr) node = node->getParent();
  // On a path root, A, B, C the node C gives A: the loop stops at the node whose parent has no
  // parent.
  return node;
}

// Compares pointers only and never reads through the node, so it can be asked about one that has
// already been freed.
bool isChildOf(const CallStackTree* root, const CallStackTree* node) {
  for (const CallStackTree* c = root->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (c == node) return true;
  }
  return false;
}

// removeFilteredFirstLevelNodes on the root; a node to keep track of that
// lay in a removed subtree becomes null (it was freed).
void removeFilteredTopLevel(CallStackTree* root, InstancePool<CallStackTree>* pool, bool useViewFilters, bool summary,
                            CSTMergeVisitor::AnnotationIdMap* idMap, CallStackTree** tracked) {
  // The ancestor has to be found before the removal, because afterwards the tracked node and its
  // parent links may be gone.
  CallStackTree* top = *tracked != nullptr && *tracked != root ? topLevelAncestor(*tracked) : nullptr;
  root->removeFilteredFirstLevelNodes(pool, useViewFilters, summary, idMap);
  if (top != nullptr && !isChildOf(root, top)) *tracked = nullptr;
}

}  // namespace

// Without class data two 0 bytes stand for the empty method list and the empty class list, so the
// answer keeps its shape.
void CpuProfilingSession::writeDescriptions(ProfilingSession* session, DataWriter* out) {
  ClassProfilingSession* classes = session->getClassProfilingSession();
  if (classes == nullptr) {
    out->writeByte(0);
    out->writeByte(0);
    return;
  }
  classes->writeMethodDescriptions(out, true, false);
  classes->writeClassDescriptions(out, true);
}

// Returns a new set that the caller takes over. An empty set has two meanings, which
// namedNoKnownThread tells apart: no thread was named, which later selects all of them, or names
// were given and none is known, which selects none.
PointerHashSet<ThreadManager>* CpuProfilingSession::readRequestedThreads(DataReader* in, JNIEnv* env,
                                                                          bool* namedNoKnownThread) {
  // The cast brings the count into the range 0 to 65535, so a value read as -1 counts as 65535 and
  // the reserve below never gets a negative number.
  const int count = static_cast<unsigned short>(in->readU2(0));
  std::vector<void*> ids;
  ids.reserve(count);
  for (int i = 0; i < count && !in->getError(); i++) ids.push_back(in->readID(nullptr));
  PointerHashSet<ThreadManager>* threads = new PointerHashSet<ThreadManager>(SET_CAPACITY, LOAD_FACTOR);
  if (!ids.empty()) {
    // An identity from the wire is used as a record only when it is one.
    PointerHashSet<ThreadManager> known(SET_CAPACITY, LOAD_FACTOR);
    _session->enterMonitor(THREAD_MONITOR, env);
    for (ThreadManager* thread : getThreadManagers()) known.add(thread);
    _session->exitMonitor(THREAD_MONITOR, env);
    for (void* id : ids) {
      ThreadManager* thread = static_cast<ThreadManager*>(id);
      if (known.contains(thread)) threads->add(thread);
    }
  }
  *namedNoKnownThread = !ids.empty() && threads->isEmpty();
  return threads;
}

// Searches the threads in list order, adds the first one that holds the call site to the requested
// threads and remembers it as foundThread. A call site in no tree leaves both as they were.
void CpuProfilingSession::searchCallSite(JNIEnv* env, int callSite, RequestState& state,
                                         PointerHashSet<ThreadManager>* threads, bool probeView) {
  state.selectedNode = nullptr;
  // For the probe view foundThread is kept from one request to the next, so a thread found once
  // ends the search here.
  if (probeView && state.foundThread != nullptr) return;
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  for (ThreadManager* thread : getThreadManagers()) {
    CSTFindCallSiteVistor finder(callSite);
    const bool retrieved = retrieveTrees(thread);
    CallStackTree* tree = thread->getCallStackTree(true, false);
    if (tree != nullptr) tree->depthFirstTraversal(&finder);
    // Dropping the trees may take the found node with them, so the finder's result is only tested
    // for null afterwards. The node to select is looked up later in the merged tree.
    if (retrieved) thread->store(nullptr);
    if (finder.getFound() == nullptr) continue;
    threads->add(thread);
    state.foundThread = thread;
    break;
  }
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
}

// The fields must be read in the order of the request: regenerate flag, level, threads, expanded
// tree, old selection, call site, mode. What follows them is left to the calling command. Returns
// whether the merged tree was rebuilt.
bool CpuProfilingSession::readCpuUpdateParameters(DataReader* in, JNIEnv* env, RequestState& state, bool probeView) {
  const bool regenerateAsked = in->readByte(0) != 0;
  // The old selection path was taken from a tree of this level, so the level is needed to find
  // that selection again after a change.
  const int previousLevel = state.level;
  const int level = in->readU4(0);
  if (!probeView) state.foundThread = nullptr;
  bool namedNoKnownThread = false;
  PointerHashSet<ThreadManager>* threads = readRequestedThreads(in, env, &namedNoKnownThread);

  CallStackTree* expanded = nullptr;
  if (in->readByte(0) == 1) {
    expanded = newRoot(&_nodePool);
    expanded->read(in, CallStackTree::FLAGS_PATH_TREE, &_nodePool, WIRE_VERSION);
  }
  state.setExpandedTree(expanded, &_nodePool);

  CumulHelper::SelectionPath previousSelection;
  const int steps = static_cast<unsigned short>(in->readU2(0));
  for (int i = 0; i < steps && !in->getError(); i++) {
    MethodDesc* method = static_cast<MethodDesc*>(in->readID(nullptr));
    const int line = static_cast<unsigned short>(in->readU2(0));
    previousSelection.emplace_back(method, line);
  }
  const int callSite = in->readU4(0);
  // Runs before the threads are handed to the state, because it may add the thread that holds the
  // call site.
  if (callSite != 0) searchCallSite(env, callSite, state, threads, probeView);
  state.threshold = 0;
  const int previousMode = state.mode;
  state.mode = in->readU4(0);
  state.level = level;

  // Without a merged tree there is nothing to reuse.
  const bool regenerate = regenerateAsked || state.getMergedTree() == nullptr;
  // generateCpuUpdateData enters this monitor again while it is held here, so the code relies on
  // one thread being able to enter it twice.
  _session->enterMonitor(DEAD_THREADS_MONITOR, env);
  state.replaceSelectedThreads(threads);
  state.namedNoKnownThread = namedNoKnownThread;
  if (regenerate) generateCpuUpdateData(env, previousMode != state.mode, state, probeView);
  _session->exitMonitor(DEAD_THREADS_MONITOR, env);

  // Dropped even when nothing was regenerated: the level may have changed, and the tree is built
  // again below from the merged one.
  state.releaseAggregatedTree(&_nodePool);

  CallStackTree* selected = nullptr;
  if (!probeView) {
    // A call site takes precedence over the old selection. With neither a call site nor a change
    // of level, nothing is selected.
    if (callSite != 0) {
      selected = findNodeWithId(state.getIdMap(), callSite);
    } else if (level != previousLevel) {
      selected = CumulHelper::getUncumulOldSelectionTree(previousLevel, previousSelection, state.getMergedTree(),
                                                         _session, &_nodePool);
    }
  }

  if (level != CSTMergeVisitor::LEVEL_METHOD) {
    CallStackTree* aggregated = state.renewAggregatedTree(&_nodePool);
    // The selected node belongs to the merged tree. The map records which aggregated node each
    // source node went into, so that the selection can move over to the new tree.
    CSTMergeVisitor::NodeMap sourceToTarget(SET_CAPACITY, LOAD_FACTOR);
    _mergeVisitor.initialize(_session, aggregated, &_nodePool, level, false, ThreadStateMode::RUNNABLE,
                             state.getIdMap(), true, nullptr, false);
    if (selected != nullptr) _mergeVisitor.setSourceToTarget(&sourceToTarget);
    _mergeVisitor.mergeTree(state.getMergedTree());
    if (selected != nullptr) selected = sourceToTarget.get(selected);
  }
  if (level == CSTMergeVisitor::LEVEL_COMPONENT) {
    // Removing top-level nodes can free the selected one, in which case selected becomes null.
    removeFilteredTopLevel(state.getDisplayedTree(), &_nodePool, false, false, state.getIdMap(), &selected);
  }
  if (!probeView) state.selectedNode = selected;
  return regenerate;
}

// Goes through the whole map, whose keys are nodes and whose values are the ids of each. With the
// ids 4 and 9 on one node, asking for 9 gives that node; an unknown id gives null.
CallStackTree* CpuProfilingSession::findNodeWithId(RequestState::AnnotationIdMap* idMap, int id) {
  const long long wanted = id;
  PHMIterator<std::vector<long long>, void*> it(idMap);
  while (it.hasNext()) {
    PHMEntry<std::vector<long long>, void*>* entry = it.nextPHMEntry();
    const std::vector<long long>* ids = entry->getValue();
    if (ids == nullptr) continue;
    for (long long candidate : *ids) {
      if (candidate == wanted) return static_cast<CallStackTree*>(entry->getKey());
    }
  }
  return nullptr;
}

// Builds the merged tree anew from two sources: trees in memory are merged directly, those in the
// swap file by way of the dead-threads tree, which is reused where possible because reading the
// file back is the costly part.
void CpuProfilingSession::generateCpuUpdateData(JNIEnv* env, bool modeChanged, RequestState& state, bool probeView) {
  CallStackTree* merged = state.renewMergedTree(&_nodePool);

  std::vector<ThreadManager*> chosen;
  _session->enterMonitor(THREAD_MONITOR, env);
  // When the request named only unknown threads, nothing is chosen and the merged tree keeps just
  // its root.
  if (!state.namedNoKnownThread) {
    PointerHashSet<ThreadManager>* selected = state.getSelectedThreads();
    if (selected->isEmpty()) {
      chosen = getThreadManagers();
    } else {
      PHSIterator<ThreadManager>* it = selected->getSinglePHSIterator();
      while (it->hasNext()) chosen.push_back(it->next());
    }
  }
  _session->exitMonitor(THREAD_MONITOR, env);

  // The trees of live threads change under their own events; the thread
  // monitor keeps the parts that views walk from being freed meanwhile.
  const bool annotationTrees = !g_vedraskRecording && _collectionMethod == SAMPLING && probeView;
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  // Threads held in the swap file are merged once into the dead-threads
  // tree, which later requests reuse while it was built in their mode from
  // exactly their stored threads. The mode it was built in is compared, not
  // only the previous request's: a request without regenerate changes the
  // mode without rebuilding anything.
  bool deadTreeValid = state.getDeadThreadsTree() != nullptr && !modeChanged && state.getDeadThreadsMode() == state.mode;
  int storedChosen = 0;
  for (ThreadManager* thread : chosen) {
    if (thread->isStored()) {
      ++storedChosen;
      if (!state.getStoredThreadsMerged()->contains(thread)) deadTreeValid = false;
      continue;
    }
    mergeThread(thread, merged, state.getIdMap(), state.mode, !probeView, annotationTrees);
  }
  // Together with the contains test above, equal sizes mean equal sets. If the tree was built from
  // A and B and only A is chosen now, A is contained, but 1 differs from 2 and the tree is
  // rebuilt.
  if (storedChosen != state.getStoredThreadsMerged()->size()) deadTreeValid = false;
  if (!deadTreeValid && storedChosen > 0) {
    CallStackTree* deadTree = state.renewDeadThreadsTree(&_nodePool, state.mode);
    for (ThreadManager* thread : chosen) {
      if (!thread->isStored()) continue;
      const bool retrieved = retrieveTrees(thread);
      mergeThread(thread, deadTree, state.getDeadThreadsIdMap(), state.mode, !probeView, annotationTrees);
      if (retrieved) thread->store(nullptr);
      state.getStoredThreadsMerged()->add(thread);
    }
  } else if (!deadTreeValid) {
    // No stored thread is chosen, so the old tree has to go; otherwise the step below would add
    // threads that were not asked for.
    state.releaseDeadThreadsTree(&_nodePool);
  }
  if (state.getDeadThreadsTree() != nullptr) {
    // Its nodes hold the mode's values already and no monitor records, from
    // which a merge in the waiting, blocking or net-I/O mode would take
    // them: the runnable mode adds them as they are.
    _mergeVisitor.initialize(_session, merged, &_nodePool, CSTMergeVisitor::LEVEL_METHOD, false,
                             ThreadStateMode::RUNNABLE, state.getIdMap(), true, state.getDeadThreadsIdMap(), false);
    _mergeVisitor.mergeTree(state.getDeadThreadsTree());
  }
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);

  finishMergedTree(merged, state);
}

// Both the live merge and the loading of a snapshot end here, once all threads are in. No node is
// tracked, because the selection is looked up only afterwards.
void CpuProfilingSession::finishMergedTree(CallStackTree* merged, RequestState& state) {
  CallStackTree* none = nullptr;
  removeFilteredTopLevel(merged, &_nodePool, false, true, state.getIdMap(), &none);
}

// Adds one thread's tree to the target. It sets up the shared _mergeVisitor again, so it must not
// be called in the middle of another merge. With honourCleared a cleared record gives the empty
// tree.
void CpuProfilingSession::mergeThread(ThreadManager* thread, CallStackTree* target, RequestState::AnnotationIdMap* idMap,
                                      int mode, bool honourCleared, bool annotationTree) {
  CallStackTree* tree = thread->getCallStackTree(honourCleared, annotationTree);
  if (tree == nullptr) return;  // a loaded thread without an annotation tree
  _mergeVisitor.initialize(_session, target, &_nodePool, CSTMergeVisitor::LEVEL_METHOD, false, mode, idMap, false,
                           nullptr, false);
  traverseTree(thread, tree, mode);
}

// Returns true only when this call read the trees from the swap file; the caller must then drop
// them with store(nullptr). If the trees are already in memory the answer is false, so a nested
// caller does not drop what an outer one still uses.
bool CpuProfilingSession::retrieveTrees(ThreadManager* thread) {
  if (!thread->isStored() || thread->getCallStackTree(false, false) != nullptr || _deadThreadsFile == nullptr) {
    return false;
  }
  FileDataReader reader(_deadThreadsFile);
  thread->retrieve(&reader);
  ++_swapFileReads;
  return true;
}

// A loaded record is merged as it stands. The parameters are there for the live part's override,
// which needs both.
void CpuProfilingSession::traverseTree(ThreadManager* thread, CallStackTree* tree, int mode) {
  (void)thread;
  (void)mode;
  _mergeVisitor.mergeTree(tree);
}

void LiveCpuProfilingSession::traverseTree(ThreadManager* thread, CallStackTree* tree, int mode) {
  // Every record of the live part's list is a recorder.
  static_cast<LiveThreadManager*>(thread)->mergeInto(&_mergeVisitor, tree, mode);
}

// Has the fields of a full update answer: 0 for the tree, no path steps, no found thread, a mode
// and the descriptions.
void CpuProfilingSession::writeNoCpuData(DataWriter* out) {
  out->writeByte(0);
  out->writeU4(0);
  out->writeID(nullptr);
  out->writeU4(ThreadStateMode::ALL_STATES);
  writeDescriptions(_session, out);
}

// The result may be the caller's own map, which must therefore live until the tree has been
// written.
CSTMergeVisitor::AnnotationIdMap* CpuProfilingSession::viewIdMap(RequestState& state,
                                                                 CSTMergeVisitor::AnnotationIdMap* empty) {
  // Sampled trees carry no payload ids of their own.
  if (_collectionMethod == SAMPLING && !g_vedraskRecording) return empty;
  return state.getIdMap();
}

void CpuProfilingSession::handleCmdInvocationTreeUpdate(DataWriter* out, DataReader* in) {
  RequestState& state = _treeRequest;
  readCpuUpdateParameters(in, out->getJNIEnv(), state, false);
  int maxLevels = in->readU4(0);
  const int minPerMille = in->readU4(0);
  // A limit of 50 stays 50, 10000 lifts the limit, and 10001 also sets the threshold to -1. This
  // has to follow readCpuUpdateParameters, which puts the threshold back to 0.
  if (maxLevels > WHOLE_TREE_LEVELS) {
    state.threshold = -1;
    maxLevels = CallStackTree::UNLIMITED_LEVELS;
  } else if (maxLevels == WHOLE_TREE_LEVELS) {
    maxLevels = CallStackTree::UNLIMITED_LEVELS;
  }

  state.releaseViewFilteredTree(&_nodePool);
  // Reset before the early return, so that an expand request after an answer without data finds no
  // tree and gets a 0.
  state.setSentTree(nullptr);
  if ((_noCpuData && !g_vedraskRecording) || state.namedNoKnownThread) {
    writeNoCpuData(out);
    return;
  }
  // The back trace below is given this tree to extend, so a request without one gets a bare root.
  if (state.getExpandedTree() == nullptr) state.setExpandedTree(newRoot(&_nodePool), &_nodePool);

  CallStackTree* selected = state.selectedNode;
  CallStackTree* sent = state.getDisplayedTree();
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  // The filters work on a copy, which leaves the displayed tree whole for later requests that do
  // not regenerate it. The selection moves to the copy through the node map, and becomes null if
  // its top-level node is filtered out.
  if (classes != nullptr && classes->hasViewFilters()) {
    CallStackTree* filtered = state.renewViewFilteredTree(&_nodePool);
    CSTMergeVisitor::NodeMap sourceToTarget(SET_CAPACITY, LOAD_FACTOR);
    _mergeVisitor.initialize(_session, filtered, &_nodePool, CSTMergeVisitor::LEVEL_METHOD, true,
                             ThreadStateMode::RUNNABLE, state.getIdMap(), true, nullptr, false);
    if (selected != nullptr) _mergeVisitor.setSourceToTarget(&sourceToTarget);
    _mergeVisitor.mergeTree(sent);
    if (selected != nullptr) selected = sourceToTarget.get(selected);
    removeFilteredTopLevel(filtered, &_nodePool, true, true, state.getIdMap(), &selected);
    sent = filtered;
  }
  state.setSentTree(sent);
  state.selectedNode = selected;

  // The expanded tree reaches the selected node, so the update shows it
  // whatever the level limit.
  std::vector<CallStackTree*> path;
  CumulHelper::getBackTrace(path, selected, state.getExpandedTree(), &_nodePool);

  CSTMergeVisitor::AnnotationIdMap noIds(SET_CAPACITY, LOAD_FACTOR);
  sent->writeUpdate(out, state.threshold, state.getExpandedTree(), 0, minPerMille, maxLevels,
                    viewIdMap(state, &noIds), false);
  out->writeU4(static_cast<int>(path.size()));
  // Sends the path from its last element to its first. The index runs one ahead because an
  // unsigned counter could not pass below 0 to end the loop.
  for (size_t i = path.size(); i > 0; --i) {
    out->writeID(path[i - 1]->getMethodDesc());
    out->writeU2(static_cast<short>(path[i - 1]->getLineNumber()));
  }
  out->writeID(state.foundThread);
  out->writeU4(state.mode);
  writeDescriptions(_session, out);
}

// Follows the method and line pairs down from the root of the sent tree. An empty path expands the
// root itself; a step without a matching child, or a request cut short, gives a 0. The mode
// follows in either case.
void CpuProfilingSession::handleCmdExpandInvocationNode(DataWriter* out, DataReader* in) {
  RequestState& state = _treeRequest;
  const int maxLevels = in->readU4(0);
  const int minPerMille = in->readU4(0);
  const int steps = static_cast<unsigned short>(in->readU2(0));
  const CumulHelper::SelectionPath path = CumulHelper::readSelectionPath(in, steps);
  CallStackTree* node = in->getError() ? nullptr : state.getSentTree();
  for (size_t i = 0; i < path.size() && node != nullptr; i++) {
    node = node->getChild(path[i].first, static_cast<unsigned short>(path[i].second));
  }
  if (node == nullptr) {
    out->writeByte(0);
  } else {
    CSTMergeVisitor::AnnotationIdMap noIds(SET_CAPACITY, LOAD_FACTOR);
    node->writeUpdate(out, 0, nullptr, 0, minPerMille, maxLevels, viewIdMap(state, &noIds), false);
  }
  out->writeU4(state.mode);
}

// Ignored threads keep their data. Both request states are reset under the same monitors as the
// threads, so the trees merged from the old data go along with it.
void CpuProfilingSession::resetData(JNIEnv* env) {
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  for (ThreadManager* thread : getThreadManagers()) {
    if (!thread->getIgnored()) thread->clear();
  }
  _treeRequest.reset(&_nodePool);
  _payloadRequest.reset(&_nodePool);
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
}

void CpuProfilingSession::handleCmdThreadDescriptions(DataWriter* out) {
  JNIEnv* env = out->getJNIEnv();
  _session->enterMonitor(THREAD_MONITOR, env);
  for (ThreadManager* thread : getThreadManagers()) {
    ThreadDesc* desc = thread->getThreadDesc();
    // Left out before the 1 is written, since that byte promises a description.
    if (desc == nullptr || thread->getIgnored()) continue;
    out->writeByte(1);
    desc->write(out, true, threadReferenceTime());
  }
  out->writeByte(0);
  SamplerSession::writeBookmarks(_session->getSamplerSession(), out, true);
  writeDescriptions(_session, out);
  _session->exitMonitor(THREAD_MONITOR, env);
}

void CpuProfilingSession::handleCmdGetTraces(DataWriter* out) {
  JNIEnv* env = out->getJNIEnv();
  _session->enterMonitor(THREAD_MONITOR, env);
  if (_traces == nullptr) {
    out->writeU4(0);
    out->writeU4(0);
  } else {
    // An entry without a method marks the start of a trace, and its position is kept as the number
    // of real entries before it. The sequence marker, a, b, marker, c gives 3 entries and the
    // starts 0 and 2.
    std::vector<unsigned int> starts;
    unsigned int entries = 0;
    for (const Trace& trace : *_traces) {
      if (trace.getMethodDesc() == nullptr) {
        starts.push_back(entries);
      } else {
        ++entries;
      }
    }
    out->writeU4(static_cast<int>(entries));
    // A second pass is needed because the number of entries has to go out ahead of them.
    for (const Trace& trace : *_traces) {
      if (trace.getMethodDesc() != nullptr) trace.write(out);
    }
    out->writeU4(static_cast<int>(starts.size()));
    for (unsigned int start : starts) out->writeU4(static_cast<int>(start));
    // Every entry is sent once.
    delete _traces;
    _traces = new std::vector<Trace>();
  }
  _session->exitMonitor(THREAD_MONITOR, env);
  writeDescriptions(_session, out);
}

void CpuProfilingSession::handleCmdGetMethodStatistics(DataWriter* out) {
  JNIEnv* env = out->getJNIEnv();
  ClassProfilingSession* classes = _session->getClassProfilingSession();
  _session->enterMonitor(CLASS_MONITOR, env);
  if (classes != nullptr) {
    for (MethodDesc* method : classes->getMethodDescList()) {
      // Methods without statistics are left out, so the reader gets an id only where numbers
      // follow.
      if (method == nullptr || method->methodStatsEntries == nullptr) continue;
      out->writeByte(1);
      out->writeID(method);
      MethodStats::write(out, method);
    }
  }
  out->writeByte(0);
  _session->exitMonitor(CLASS_MONITOR, env);
  writeDescriptions(_session, out);
}

void CpuProfilingSession::handleCmdThreadDump(DataWriter* out, bool) {
  JNIEnv* env = out->getJNIEnv();
  _session->enterMonitor(THREAD_MONITOR, env);
  for (ThreadManager* thread : _threadManagers) {
    // Threads without recorded stack traces do not appear in the dump, though the descriptions at
    // the end may still list them.
    if (thread->getStackTraces().empty()) continue;
    out->writeByte(1);
    out->writeID(thread);
    thread->writeStackTraces(out, true);
  }
  out->writeByte(0);
  _session->exitMonitor(THREAD_MONITOR, env);
  out->writeJLong(RecordingClock::now());
  out->writeU4(0);
  // Called after the monitor has been left, as it enters the monitor itself; it also ends the
  // answer with the descriptions.
  handleCmdThreadDescriptions(out);
}

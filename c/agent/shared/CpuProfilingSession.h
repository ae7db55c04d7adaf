#ifndef KELMORANT_SHARED_CPUPROFILINGSESSION_H
#define KELMORANT_SHARED_CPUPROFILINGSESSION_H

#include <jni.h>

#include <vector>

#include "shared/CSTMergeVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/InstancePool.h"
#include "shared/PointerHashSet.h"
#include "shared/ProfilingSessionPart.h"
#include "shared/RequestState.h"

class DataReader;
class DataWriter;
class ThreadManager;

// The CPU part of a session: recorded threads, call trees and their views.
// The command handlers write the answer body after the reply header.
class CpuProfilingSession : public ProfilingSessionPart {
 public:
  explicit CpuProfilingSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~CpuProfilingSession() {}

  // Closes and removes the part's temporary files (the swap file of dead
  // threads, the probe file); the temp-file clean-up calls it.
  void deleteTempFile() {}

  // Front-end commands served on live and snapshot connections.
  // Command 41: the invocation tree of the chosen threads (request: the view
  // parameters, u4 maximum levels, u4 minimum per mille), with the path of
  // the node to select, the found thread, the mode and the new descriptions.
  void handleCmdInvocationTreeUpdate(DataWriter* writer, DataReader* reader);
  // Command 9: the subtree below a node of the tree sent last (request: u4
  // maximum levels, u4 minimum per mille, u2 n, n x (method ID, u2 line)).
  void handleCmdExpandInvocationNode(DataWriter* writer, DataReader* reader);
  // Command 11, and the tail of every answer that shows threads: the
  // descriptions of the visible threads (their status changes sent once),
  // the bookmarks taken out, the new method and class descriptions.
  void handleCmdThreadDescriptions(DataWriter* writer);

  // The parameters every CPU view request starts with, into the state:
  // rebuilds the merge of the chosen threads when asked (or when there is
  // none), finds the node to select, aggregates to the requested level.
  // probeView: the probe payload views' state. Answers whether it rebuilt.
  bool readCpuUpdateParameters(DataReader* reader, JNIEnv* env, RequestState& state, bool probeView);
  // Rebuilds the state's merged tree from the chosen threads' trees.
  // Requires the dead-threads monitor (8); takes the thread monitor (4).
  void generateCpuUpdateData(JNIEnv* env, bool modeChanged, RequestState& state, bool probeView);
  // Runs the part's merge visitor, set up by the caller, over a thread's tree.
  virtual void traverseTree(ThreadManager* thread, CallStackTree* tree, int mode);

  // The records of the threads the part has seen, in the order they started;
  // records of ended threads stay. Requires the thread monitor (4).
  std::vector<ThreadManager*>& getThreadManagers() { return _threadManagers; }
  // Appends a thread's record. Requires the thread monitor (4).
  void addThreadManager(ThreadManager* thread) { _threadManagers.push_back(thread); }
  bool hasNoCpuData() const { return _noCpuData; }
  void setNoCpuData(bool none) { _noCpuData = none; }
  // The call-tree collection method as this part last saw it (3: sampling).
  int getCollectionMethod() const { return _collectionMethod; }
  void setCollectionMethod(int method) { _collectionMethod = method; }
  RequestState& getTreeRequest() { return _treeRequest; }
  void handleCmdExpandHotspotNode(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdMonitorUsageHistory(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdMonitorUsageCurrent(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdMonitorUsageStats(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdHotspotTreeUpdate(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdMethodGraph(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdAnnotationHotspotUpdate(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void writeProbeDescriptions(DataWriter* writer, bool forSnapshot) {
    (void)forSnapshot;
    ignore(writer, nullptr);
  }
  void handleCmdGetTraces(DataWriter* writer) { ignore(writer, nullptr); }
  virtual void handleCmdGetMethodStatistics(DataWriter* writer) { ignore(writer, nullptr); }
  virtual void handleCmdThreadDump(DataWriter* writer, bool flag) {
    (void)flag;
    ignore(writer, nullptr);
  }
  void handleCmdGetMonitorId(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdGetExecutionSites(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdGetProbeTupleData(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdGetProbeTelemetryData(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }

  // Resets of the recorded data (after a disconnect, at a configuration
  // change, when monitor profiling is switched on).
  // Drops the recorded CPU data: the records of threads that are not hidden
  // are cleared (their trees zeroed at their next event) and the views'
  // states released, so the next request rebuilds from the threads. Takes
  // the dead-threads and thread monitors (12).
  void resetData(JNIEnv* env);
  void resetMonitorStats(JNIEnv* env) { (void)env; }
  void clearMonitorEntries(JNIEnv* env) { (void)env; }
  // The payload hot spots' differential transfer starts anew.
  void resetDifferentialDataTransfer(JNIEnv* env, jobject collector) {
    (void)env;
    (void)collector;
  }

 protected:
  std::vector<ThreadManager*> _threadManagers;  // owned
  // Nothing was ever recorded: CPU recording has not been switched on yet.
  bool _noCpuData = true;
  int _collectionMethod = 0;
  // Nodes of the views' trees.
  InstancePool<CallStackTree> _nodePool;
  RequestState _treeRequest;     // invocation tree, hot spots, method graph
  RequestState _payloadRequest;  // probe payload views
  CSTMergeVisitor _mergeVisitor;

 private:
  PointerHashSet<ThreadManager>* readRequestedThreads(DataReader* reader, JNIEnv* env, bool* namedNoKnownThread);
  void searchCallSite(JNIEnv* env, int callSite, RequestState& state, PointerHashSet<ThreadManager>* threads,
                      bool probeView);
  static CallStackTree* findNodeWithId(RequestState::AnnotationIdMap* idMap, int id);
  // The answer of command 41 while there is nothing to show.
  void writeNoCpuData(DataWriter* writer);
  // The ids the views write: none for sampled trees.
  RequestState::AnnotationIdMap* viewIdMap(RequestState& state, RequestState::AnnotationIdMap* empty);

  static void ignore(DataWriter* writer, DataReader* reader) {
    (void)writer;
    (void)reader;
  }
};

#endif

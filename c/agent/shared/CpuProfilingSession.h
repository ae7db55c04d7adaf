#ifndef KELMORANT_SHARED_CPUPROFILINGSESSION_H
#define KELMORANT_SHARED_CPUPROFILINGSESSION_H

#include <jni.h>
#include <stdio.h>

#include <vector>

#include "shared/CSTHotspotVisitor.h"
#include "shared/CSTMergeVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/Hotspot.h"
#include "shared/InstancePool.h"
#include "shared/PointerHashMap.h"
#include "shared/PointerHashSet.h"
#include "shared/Publication.h"
#include "shared/ProfilingSessionPart.h"
#include "shared/RequestState.h"

class DataReader;
class DataWriter;
class LiveMonitorManager;
class MonitorEntry;
class ThreadManager;
class Trace;

// The CPU part of a session: recorded threads, call trees and their views.
// The command handlers write the answer body after the reply header.
class CpuProfilingSession : public ProfilingSessionPart {
 public:
  // Creates the swap file of threads' trees ("kdc"); ends the process when
  // no temporary file can be made.
  explicit CpuProfilingSession(ProfilingSession* session);
  // Removes the temporary files and frees the thread records, the views'
  // trees, the monitor records and entries.
  virtual ~CpuProfilingSession();

  // Closes and removes the part's temporary files (the swap file of dead
  // threads, under the dead-threads monitor (8); the probe file); the
  // temp-file clean-up calls it. A second call leaves the swap file alone.
  void deleteTempFile();
  // Makes sure the probe file ("kmd") and its name as a Java byte array
  // exist, then empties the file for the Java half to fill.
  void prepareTempFileArray(JNIEnv* env);
  jbyteArray getProbeTmpFileArray() const { return _probeTmpFileArray; }
  const char* getDeadThreadsFileName() const { return _deadThreadsFileName; }
  FILE* getDeadThreadsFile() const { return _deadThreadsFile; }
  // How many times a thread's trees were read back from the swap file.
  long long getSwapFileReads() const { return _swapFileReads; }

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

  // The snapshot's CPU section. The part written while no internal monitor
  // is held: both current monitor lists rebuilt (not in Vedrask mode), then
  // the probe descriptions (none yet: u4 0).
  void writeWithoutMonitors(DataWriter* writer);
  // The rest, under all internal monitors: the no-CPU-data flag, the
  // collection method, the thread records, the three monitor-entry lists,
  // the object and raw monitor records, the call traces, the thresholds.
  void write(DataWriter* writer);
  // Reads the whole section of the given format version into this empty
  // part of a snapshot session; from version 19 on every thread is merged
  // into the views' tree and its trees go to the swap file. Every list ends
  // at the stream's first failure; a count that the section's remaining
  // bytes cannot hold ends the section (the caller bounds the reader to the
  // section, so that available() counts exactly those).
  void read(DataReader* reader, int version);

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
  // Command 42: the hot spots of the displayed tree (request: the view
  // parameters, u1 filtered calls to caller, u4 class kind, u1 sorted, u1
  // full backtraces), then the new descriptions.
  void handleCmdHotspotTreeUpdate(DataWriter* writer, DataReader* reader);
  // Collects the hot spots of the displayed tree into the hot-spot map and
  // writes the list with its total. Arguments: filtered calls to caller,
  // class kind (0: all), sorted (the 100 largest), full backtraces.
  void writeHotspotTree(DataWriter* writer, bool filtered, int classKind, bool sorted, bool fullBacktraces);
  // Command 10: one backtrace subtree of a hot spot of the last command 42
  // (request: u4 maximum levels, u4 minimum per mille, u2 n, n x (method
  // ID, u2 line), the first naming the hot spot).
  void handleCmdExpandHotspotNode(DataWriter* writer, DataReader* reader);
  // Command 50: the method graph of the displayed tree (request: the view
  // parameters), edges and methods, then the new descriptions.
  void handleCmdMethodGraph(DataWriter* writer, DataReader* reader);
  // Command 35: the monitor history (each finished period once, then it is
  // dropped), the open periods of recorded monitors above their thresholds
  // from a new monitor dump, the thresholds, the time, the thread
  // descriptions. Under the thread monitor (4).
  void handleCmdMonitorUsageHistory(DataWriter* writer, DataReader* reader);
  // Command 36: every open period of a new monitor dump, the time, the
  // thread descriptions. The dump is taken and written under the thread
  // monitor (4).
  void handleCmdMonitorUsageCurrent(DataWriter* writer, DataReader* reader);
  // Command 37 (request: u4 grouping, 1 monitors, 2 threads, else classes):
  // rows of a name and the monitor totals, then the new class descriptions.
  void handleCmdMonitorUsageStats(DataWriter* writer, DataReader* reader);
  void writeMonitorUsageStatsGroupedByMonitors(DataWriter* writer);
  void writeMonitorUsageStatsGroupedByThreads(DataWriter* writer);
  void writeMonitorUsageStatsGroupedByMonitorClasses(DataWriter* writer);
  // Command 75 (request: u4 display id): the Java monitor's identity as
  // jlong, 0 when no Java monitor has that display id.
  void handleCmdGetMonitorId(DataWriter* writer, DataReader* reader);
  void handleCmdAnnotationHotspotUpdate(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void writeProbeDescriptions(DataWriter* writer, bool forSnapshot) {
    (void)forSnapshot;
    ignore(writer, nullptr);
  }
  // Command 65: the call tracer's entries (u4 n, n x (thread ID, method ID,
  // jlong time; exits negative), u4 m, m x u4 where each thread's trace
  // starts among them), then the new descriptions; every entry is sent once.
  // Takes the thread monitor (4).
  void handleCmdGetTraces(DataWriter* writer);
  // Command 72: u1 1, method ID and statistics record of each method with
  // statistics, u1 0, the new descriptions. Takes the class monitor (1).
  virtual void handleCmdGetMethodStatistics(DataWriter* writer);
  // Command 74: each thread's dumps not sent before (u1 1, thread ID, the
  // stack-trace list), u1 0, jlong now, u4 0, the thread descriptions.
  // takeNow has an effect only in the live part. Takes the thread monitor (4).
  virtual void handleCmdThreadDump(DataWriter* writer, bool takeNow);
  // The call tracer's entries in the order they happened; null until the
  // tracer first ran. Requires the thread monitor (4).
  std::vector<Trace>* getTraces() { return _traces; }
  // Command 79 (request: u4 level, u4 n, n prefixes): every probe node of
  // every thread whose name starts with a prefix, once per matching prefix
  // (u1 1, thread ID, prefix, the chain from the root as a view update), u1
  // 0, the new descriptions. Takes the dead-threads and thread monitors (12).
  void handleCmdGetExecutionSites(DataWriter* writer, DataReader* reader);
  void handleCmdGetProbeTupleData(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdGetProbeTelemetryData(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }

  // Resets of the recorded data (after a disconnect, at a configuration
  // change, when monitor profiling is switched on).
  // Drops the recorded CPU data: the records of threads that are not hidden
  // are cleared (their trees zeroed at their next event) and the views'
  // states released, so the next request rebuilds from the threads. Takes
  // the dead-threads and thread monitors (12).
  void resetData(JNIEnv* env);
  // Zeroes the waiting, blocking and network I/O totals of every thread and
  // of every Java monitor (raw monitors keep theirs). Takes the thread monitor (4).
  void resetMonitorStats(JNIEnv* env);
  // Empties the monitor history. Takes the dead-threads and thread monitors (12).
  void clearMonitorEntries(JNIEnv* env);
  // The last monitor dump's entries of every monitor, or of the monitors
  // that are to be recorded; nothing in a loaded snapshot.
  virtual void generateCurrentMonitorEntryData(JNIEnv* env, bool onlyToBeRecorded) {
    (void)env;
    (void)onlyToBeRecorded;
  }

  // Both current lists anew, the current list first, under the thread
  // monitor (4), so that no monitor view rebuilds one meanwhile: what a
  // snapshot saves.
  void rebuildCurrentMonitorLists(JNIEnv* env);

  // Monitor records and entries. The history and both dump lists own their
  // entries; the maps own their records. Require the thread monitor (4).
  std::vector<MonitorEntry*>& getMonitorEntries() { return _monitorEntries; }
  std::vector<MonitorEntry*>& getCurrentMonitorEntries() { return _currentMonitorEntries; }
  std::vector<MonitorEntry*>& getToBeRecordedMonitorEntries() { return _toBeRecordedMonitorEntries; }
  // Java object monitors by object identity, raw monitors by handle.
  PointerHashMap<LiveMonitorManager>* getMonitorManagers(bool raw) {
    return raw ? &_rawMonitorManagers : &_monitorManagers;
  }
  // Periods at least this long (microseconds) are kept in the history;
  // 2,000,000,000 and above switch that kind of entry off.
  int getBlockThreshold() const { return _blockThreshold; }
  int getWaitThreshold() const { return _waitThreshold; }
  // The payload hot spots' differential transfer starts anew.
  void resetDifferentialDataTransfer(JNIEnv* env, jobject collector) {
    (void)env;
    (void)collector;
  }

 protected:
  std::vector<ThreadManager*> _threadManagers;  // owned
  std::vector<Trace>* _traces = nullptr;        // owned
  // Nothing was ever recorded: CPU recording has not been switched on yet.
  bool _noCpuData = true;
  int _collectionMethod = 0;
  // Nodes of the views' trees.
  InstancePool<CallStackTree> _nodePool;
  RequestState _treeRequest;     // invocation tree, hot spots, method graph
  RequestState _payloadRequest;  // probe payload views
  CSTMergeVisitor _mergeVisitor;
  // The hot spots of the last command 42, collected from the displayed tree
  // of _treeRequest at generation _hotspotGeneration; the map owns them.
  CSTHotspotVisitor::HotspotMap _hotspots{11, 0.75f};
  InstancePool<Hotspot> _hotspotPool;
  CSTHotspotVisitor _hotspotVisitor;
  unsigned int _hotspotGeneration = 0;
  std::vector<MonitorEntry*> _monitorEntries;              // owned: kept finished periods
  std::vector<MonitorEntry*> _currentMonitorEntries;       // owned: the last dump, all monitors
  std::vector<MonitorEntry*> _toBeRecordedMonitorEntries;  // owned: the last dump, recorded monitors
  PointerHashMap<LiveMonitorManager> _monitorManagers;     // records owned
  PointerHashMap<LiveMonitorManager> _rawMonitorManagers;  // records owned
  // Loaded records whose display id a later record of the stream took; kept
  // until the end, since the stream's identities may still be patched into
  // them.
  std::vector<LiveMonitorManager*> _supersededMonitorManagers;
  FILE* _deadThreadsFile;      // the swap file, null once removed
  char* _deadThreadsFileName;  // owned (new[])
  char* _probeTmpFileName;     // owned (new[]), null until first needed
  jbyteArray _probeTmpFileArray;  // global reference: the same name as Java bytes
  // Set by the front end's thread while monitor events read them unlocked.
  publication::Relaxed<int> _blockThreshold;
  publication::Relaxed<int> _waitThreshold;

  // The method and class descriptions not sent before (two empty lists
  // without a class registry).
  static void writeDescriptions(ProfilingSession* session, DataWriter* out);
  // Returns every hot spot, with its backtrace tree, to the pools.
  void releaseHotspots();

  static void deleteEntries(std::vector<MonitorEntry*>& entries);
  static void deleteManagers(PointerHashMap<LiveMonitorManager>& managers);

 protected:
  // One thread record of the section; the live part completes its
  // recorders' trees.
  virtual void writeThreadRecord(DataWriter* writer, ThreadManager* thread);
  // The reference time of the thread descriptions' times: 0 for a loaded
  // part, whose times were clamped when they were written.
  virtual long long threadReferenceTime() const { return 0; }
  // Brings a thread's trees back from the swap file when they are held
  // only there; true when they were, and the caller drops them again with
  // store(nullptr). Requires the dead-threads monitor (8).
  bool retrieveTrees(ThreadManager* thread);
  // Trees brought back from the swap file so far. Changed and read on the
  // thread that serves the front end; a test or a log may read it anywhere.
  publication::Relaxed<long long> _swapFileReads{0};

 private:
  // Merges one thread's tree into `target` in the mode, its ids into the map.
  void mergeThread(ThreadManager* thread, CallStackTree* target, RequestState::AnnotationIdMap* idMap, int mode,
                   bool honourCleared, bool annotationTree);
  // The filtered top-level calls of a merged tree folded into one summary.
  void finishMergedTree(CallStackTree* merged, RequestState& state);
  // False when a count the section cannot hold or a failed read ended them.
  bool readThreadRecords(DataReader* reader, int version);
  bool readMonitorEntries(DataReader* reader, int version, std::vector<MonitorEntry*>& entries);
  void readMonitorRecords(DataReader* reader, int version, bool raw);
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

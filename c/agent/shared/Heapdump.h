#ifndef KELMORANT_SHARED_HEAPDUMP_H
#define KELMORANT_SHARED_HEAPDUMP_H

#include <jni.h>
#include <stdio.h>

#include <atomic>
#include <string>

#include "shared/InstancePool.h"
#include "shared/ProfilingSessionPart.h"

class CallStackTree;
class DataReader;
class DataWriter;

// The heap-dump part of a session. The command handlers write the answer
// body after the reply header.
class Heapdump : public ProfilingSessionPart {
 public:
  // The merged allocation tree starts as a bare root (method 0, line 0).
  explicit Heapdump(ProfilingSession* session);
  // Closes and removes the swap file, deletes the merged tree and every
  // pooled node. The dump file is left alone (see LiveHeapdump::cleanup).
  virtual ~Heapdump();

  // Takes a heap dump; false when a complete dump file was written. One
  // dump at a time, and none while command 7 runs: a second one fails at
  // once (true). A snapshot session takes none and reports no failure.
  virtual bool doDump(bool optionA, bool optionC, bool primitiveData, bool optionB, JNIEnv* env);

  // The merged allocation tree: every thread's allocation stacks under one
  // root, by (method, line) path, so that one node identity stands for one
  // call path everywhere. It only grows while the part lives; new nodes are
  // made under the heap monitor (2).
  CallStackTree* getMergedTreeRoot() const { return _mergedRoot; }
  InstancePool<CallStackTree>* getNodePool() { return &_nodePool; }

  // Snapshot section 2: u8 1, the ID 1 (the not-recorded marker), then the
  // merged tree as a record with node identities, methods and lines.
  void writeAllocationTree(DataWriter* out);
  // Reads section 2 of a snapshot of `version` into the merged tree.
  void readAllocationTree(DataReader* in, int version);

  // The swap file beside the dump file: blocks of bytes appended and read
  // back by offset. A file that cannot be made, or a block operation that
  // fails, logs its line and reports failure to the caller (false, offset
  // -1, 0 bytes); nothing here ends the process.
  bool createTempFile();
  // Closes and removes the swap file when it is open.
  void deleteTempFile();
  long swapOut(const void* data, int length);
  bool swapIn(void* buffer, int length, long offset);
  int swapUpdate(const void* data, int length, long offset);
  long readDataToSwap(DataReader* in, int length);
  bool writeDataFromSwap(DataWriter* out, int length, long offset);
  bool isSwapFileOpen() const { return _swapFile != nullptr; }

  // The Java half writes an HPROF dump; its path, or empty when none was
  // written. A snapshot session has no Java half to ask.
  virtual std::string doHprofDump(bool optionA, bool hprofOption, JNIEnv* env) {
    (void)optionA, (void)hprofOption, (void)env;
    return std::string();
  }

  // Command 7: takes a dump (or hands over the existing one) inline or by path.
  void handleCmdHeapDump(DataWriter* writer, DataReader* reader);
  // Snapshot section 4: the dump file while the front end has not fetched it.
  void write(DataWriter* out);

  void handleCmdHeapDumpDataAllocations(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdHeapDumpDataExpandAllocationNode(DataWriter* writer, DataReader* reader) {
    ignore(writer, reader);
  }
  void handleCmdHeapDumpCreateDataSet(DataWriter* writer, DataReader* reader) { ignore(writer, reader); }
  void handleCmdHeapDumpDataAllocationHotspots(DataWriter* writer, DataReader* reader) {
    ignore(writer, reader);
  }
  // Command 78: writes the whole backtrace of the allocation hot spot with
  // this identifier; false, with nothing written, when there is none.
  bool writeAllocationHotspot(DataWriter* writer, void* id) {
    (void)writer, (void)id;
    return false;
  }

  // Reads and clears the news of a finished heap dump.
  bool hasNewHeapdump() { return _newHeapdump.exchange(false, std::memory_order_acq_rel); }

  // The current dump file (native or HPROF); empty for none.
  const std::string& getDumpPath() const { return _dumpPath; }
  unsigned int getDumpChecksum() const { return _dumpChecksum; }
  bool isDelivered() const { return _delivered; }

 protected:
  // The capture itself; the caller holds the dump slot.
  virtual bool capture(bool optionA, bool optionC, bool primitiveData, bool optionB, JNIEnv* env) {
    (void)optionA, (void)optionC, (void)primitiveData, (void)optionB, (void)env;
    return false;
  }
  // The dump file, its path and flags belong to whoever holds the slot: a
  // capture, command 7 or the snapshot's section 4.
  bool enterDumpSlot() {
    bool idle = false;
    return _dumpSlot.compare_exchange_strong(idle, true, std::memory_order_acq_rel);
  }
  void leaveDumpSlot() { _dumpSlot.store(false, std::memory_order_release); }

  // Removes the current dump file (unless temporary snapshots are kept) and
  // forgets its path.
  void forgetDumpFile();

  static constexpr int STAGING_SIZE = 8192;

  bool _chrono = false;
  bool _primitiveData = false;
  std::atomic<bool> _newHeapdump{false};  // set by a trigger's thread, read by the communication thread
  std::atomic<bool> _dumpSlot{false};
  bool _delivered = true;
  std::string _dumpPath;
  bool _hprof = false;  // the dump file is the Java half's HPROF file
  unsigned int _dumpChecksum = 0;
  FILE* _swapFile = nullptr;
  std::string _swapPath;
  char _staging[STAGING_SIZE];
  InstancePool<CallStackTree> _nodePool;  // before the root, which comes from it
  CallStackTree* _mergedRoot;

 private:
  // Command 7's reply for the current dump file sent inline.
  void sendDumpInline(DataWriter* out);
  static void ignore(DataWriter* writer, DataReader* reader) {
    (void)writer;
    (void)reader;
  }
};

#endif

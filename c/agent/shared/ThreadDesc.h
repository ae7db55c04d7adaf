#ifndef KELMORANT_SHARED_THREADDESC_H
#define KELMORANT_SHARED_THREADDESC_H

#include <utility>
#include <vector>

class CallStackTree;
class DataReader;
class DataWriter;
class MethodDesc;
class ThreadManager;

// The description of one recorded thread: names, Java id, life span, the
// history of its states and where it was created. The owning record's
// address is the thread's identity on the wire.
class ThreadDesc {
 public:
  typedef std::pair<MethodDesc*, unsigned short> CreationFrame;

  // Copies the three names (null stays null); end time -1, Java id 0.
  ThreadDesc(ThreadManager* owner, const char* threadName, const char* groupName,
             const char* parentName, long long startTime);
  ThreadDesc(const ThreadDesc&) = delete;
  ThreadDesc& operator=(const ThreadDesc&) = delete;
  ~ThreadDesc();

  void setThreadName(const char* name);
  // The creating thread and, when a node is given, the (method, line) of that
  // node and each ancestor up to and including the root, innermost first.
  void setCreationInfo(ThreadManager* creator, const CallStackTree* node);

  // The thread description record: owner ID, thread, group and parent
  // name, Java id, start and end time (never before the reference time; an
  // end of -1 stays -1), the owner's last CPU time, the status changes not
  // sent yet (u1 status, jlong time), the creator's ID and its creation
  // stack (method ID, u2 line). With takeStatus the status changes are
  // emptied after writing: the front end receives each once.
  void write(DataWriter* out, bool takeStatus, long long referenceTime);
  // As above with the live session's VM start time as the reference (0 when
  // this process serves a snapshot without a live session).
  void write(DataWriter* out, bool takeStatus);
  // Reads a record of a stream of the given format version into this
  // description, whose owner is set: the record's owner ID is registered as
  // the old identity of the owner, the last CPU time goes to the owner, the
  // Java id is present from version 36 on. A failed stream ends the lists
  // and leaves empty names.
  void read(DataReader* in, int version);

  ThreadManager* getThreadManager() const { return threadManager; }
  const char* getThreadName() const { return threadName; }
  const char* getGroupName() const { return groupName; }
  const char* getParentName() const { return parentName; }
  long long getJavaThreadId() const { return javaThreadId; }
  void setJavaThreadId(long long id) { javaThreadId = id; }
  long long getThreadStartTime() const { return threadStartTime; }
  long long getThreadEndTime() const { return threadEndTime; }
  void setThreadEndTime(long long time) { threadEndTime = time; }
  // Status characters in time order, and their times in 10 ms units.
  std::vector<unsigned char>& getThreadStatusList() { return threadStatusList; }
  std::vector<unsigned int>& getThreadStatusTimeList() { return threadStatusTimeList; }
  ThreadManager* getCreationThreadManager() const { return creationThreadManager; }
  const std::vector<CreationFrame>& getCreationStack() const { return creationStack; }

 private:
  ThreadManager* threadManager;
  char* threadName;  // owned copies (new[])
  char* groupName;
  char* parentName;
  long long javaThreadId;
  long long threadStartTime;
  long long threadEndTime;
  std::vector<unsigned char> threadStatusList;
  std::vector<unsigned int> threadStatusTimeList;
  ThreadManager* creationThreadManager;
  std::vector<CreationFrame> creationStack;
};

#endif

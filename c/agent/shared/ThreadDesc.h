#ifndef KELMORANT_SHARED_THREADDESC_H
#define KELMORANT_SHARED_THREADDESC_H

#include <utility>
#include <vector>

class CallStackTree;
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

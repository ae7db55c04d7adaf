#ifndef KELMORANT_SHARED_TRACE_H
#define KELMORANT_SHARED_TRACE_H

class DataReader;
class DataWriter;
class MethodDesc;
class ThreadManager;

// One entry of the call tracer: a method entry at a time, or an exit with the
// time negated; a null method marks the first sight of a thread.
class Trace {
 public:
  Trace(ThreadManager* thread, MethodDesc* method, long long time)
      : threadManager(thread), methodDesc(method), time(time) {}

  // The thread's and the method's identities, then the time as a jlong.
  void write(DataWriter* out) const;
  // The same form, both identities resolved at once through the reader's
  // map (null when not mapped); the version changes nothing so far.
  static Trace read(DataReader* in, int version);

  ThreadManager* getThreadManager() const { return threadManager; }
  MethodDesc* getMethodDesc() const { return methodDesc; }
  long long getTime() const { return time; }

 private:
  ThreadManager* threadManager;
  MethodDesc* methodDesc;
  long long time;
};

#endif

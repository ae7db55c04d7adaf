#ifndef KELMORANT_SHARED_CALLTREESAMPLER_H
#define KELMORANT_SHARED_CALLTREESAMPLER_H

#include <jni.h>

#include "platform/jvmpi.h"

class LiveClassProfilingSession;
class LiveThreadManager;
class MethodDesc;

// The sampled stack of one thread: the trace just taken and the trace of the
// previous sample, whose difference the recorder turns into method exits and
// entries. Frame 0 is the top of the stack. Between passes the previous trace
// describes the frames the recorder holds as entered.
//
// Used only by the sampling pass, under the thread monitor (4); retrieveData
// runs while the thread is suspended.
class CallTreeSampler {
 public:
  // maxFrames: the deepest trace taken (at least 1).
  CallTreeSampler(LiveThreadManager* thread, int maxFrames);
  ~CallTreeSampler();
  CallTreeSampler(const CallTreeSampler&) = delete;
  CallTreeSampler& operator=(const CallTreeSampler&) = delete;

  // Suspend and resume the thread unless it is dead.
  void suspendThread(JVMPI_Interface* jvmpi);
  void resumeThread(JVMPI_Interface* jvmpi);
  // Takes the current trace (empty for a thread that is not runnable, the
  // previous one again for a thread that has not run) and counts the frames
  // it shares with the previous trace from the bottom up.
  void retrieveData(JVMPI_Interface* jvmpi);
  // Applies the difference to the recorder: exits of the vanished frames
  // (top first), entries of the new ones (callers first, each at its
  // caller's line), then the elapsed time on the current node; the current
  // trace becomes the previous one. The last two arguments are not used.
  void saveData(long long elapsed, LiveClassProfilingSession* classes, JNIEnv* env, int unused1,
                jlongArray unused2);

  LiveThreadManager* getThreadManager() const { return _threadManager; }
  int getPreviousCount() const { return _previousCount; }
  int getCurrentCount() const { return _currentCount; }
  int getCommonCount() const { return _commonCount; }
  int getMaxFrames() const { return _maxFrames; }
  // The pass that last kept this sampler (see LiveSamplerSession).
  unsigned int pass = 0;

 private:
  // The frame below the application's main method on the main thread;
  // count - 1 (the bottom frame) on every other thread.
  int entryLimit(LiveClassProfilingSession* classes, JNIEnv* env) const;
  bool topIsSleep(LiveClassProfilingSession* classes, JNIEnv* env);

  JVMPI_CallTrace _trace;
  JVMPI_CallFrame* _currentFrames;   // owned, _maxFrames
  JVMPI_CallFrame* _previousFrames;  // owned, _maxFrames
  int _previousCount;
  int _currentCount;
  int _commonCount;
  bool _hasRun;
  jmethodID _lastTopId;  // the top frame's method last asked about, and the answer
  bool _lastTopIsSleep;
  MethodDesc* _topLookedUp;  // the top's record when this save looked it up, else null
  int _maxFrames;
  LiveThreadManager* _threadManager;
};

#endif

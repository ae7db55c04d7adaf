#include "shared/CallTreeSampler.h"

#include <cstring>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveThreadManager.h"
#include "shared/MethodDesc.h"

namespace {

// The VM's id of the application's main method, found once on the main
// thread's first sample; only the sampling pass uses it, under the thread
// monitor.
jmethodID mainMethodId = nullptr;

bool sameFrame(const JVMPI_CallFrame& a, const JVMPI_CallFrame& b) {
  return a.method_id == b.method_id && a.lineno == b.lineno;
}

// How many frames two runs of `count` frames, aligned at their bottom (the
// highest index), share from the bottom up. Blocks of frames are compared
// as bytes, from the bottom; only the block where the runs part (or where
// padding bytes differ) is compared frame by frame. A changed top, the usual
// change, thus costs a few byte comparisons instead of one per frame.
int sharedFromBottom(const JVMPI_CallFrame* current, const JVMPI_CallFrame* previous, int count) {
  const int BLOCK = 16;
  int shared = 0;
  while (shared < count) {
    const int n = count - shared < BLOCK ? count - shared : BLOCK;
    const int first = count - shared - n;
    if (std::memcmp(current + first, previous + first, sizeof(JVMPI_CallFrame) * static_cast<size_t>(n)) != 0) {
      for (int i = count - shared - 1; i >= first; --i) {
        if (!sameFrame(current[i], previous[i])) return count - 1 - i;
      }
    }
    shared += n;
  }
  return count;
}

bool hasName(const char* name, const char* wanted) { return name != nullptr && std::strcmp(name, wanted) == 0; }

bool isMethodNamed(const MethodDesc* method, const char* name) {
  return CallStackTree::isRealMethod(method) && hasName(method->getMethodName(), name);
}

// Frames that never become nodes: unknown methods and the constructor of
// java.lang.Object, which every constructor chain ends in.
bool isRecordable(const MethodDesc* method) {
  return method != nullptr && method != LiveClassProfilingHelper::objectInitMethodDesc;
}

}  // namespace

CallTreeSampler::CallTreeSampler(LiveThreadManager* thread, int maxFrames)
    : _currentFrames(nullptr),
      _previousFrames(nullptr),
      _previousCount(0),
      _currentCount(0),
      _commonCount(0),
      _hasRun(true),
      _lastTopId(nullptr),
      _lastTopIsSleep(false),
      _topLookedUp(nullptr),
      _maxFrames(maxFrames < 1 ? 1 : maxFrames),
      _threadManager(thread) {
  _currentFrames = new JVMPI_CallFrame[static_cast<size_t>(_maxFrames)]();
  _previousFrames = new JVMPI_CallFrame[static_cast<size_t>(_maxFrames)]();
  _trace.env_id = thread->getThreadHandle();
  _trace.num_frames = 0;
  _trace.frames = _currentFrames;
}

CallTreeSampler::~CallTreeSampler() {
  delete[] _currentFrames;
  delete[] _previousFrames;
}

void CallTreeSampler::suspendThread(JVMPI_Interface* jvmpi) {
  if (!_threadManager->getIsDead()) jvmpi->SuspendThread(_threadManager->getThreadHandle());
}

void CallTreeSampler::resumeThread(JVMPI_Interface* jvmpi) {
  if (!_threadManager->getIsDead()) jvmpi->ResumeThread(_threadManager->getThreadHandle());
}

void CallTreeSampler::retrieveData(JVMPI_Interface* jvmpi) {
  _trace.frames = _currentFrames;
  if (_threadManager->getThreadStatus() != LiveThreadManager::STATUS_RUNNABLE) {
    _currentCount = 0;
    _commonCount = 0;
    return;
  }
  _hasRun = jvmpi->ThreadHasRun(_threadManager->getThreadHandle()) != JNI_FALSE;
  if (!_hasRun) {
    std::memcpy(_currentFrames, _previousFrames, sizeof(JVMPI_CallFrame) * static_cast<size_t>(_previousCount));
    _currentCount = _previousCount;
    _commonCount = _previousCount;
    return;
  }
  _trace.num_frames = 0;
  jvmpi->GetCallTrace(&_trace, _maxFrames);
  _currentCount = _trace.num_frames < 0 ? 0 : (_trace.num_frames > _maxFrames ? _maxFrames : _trace.num_frames);
  const int shorter = _currentCount < _previousCount ? _currentCount : _previousCount;
  // The usual sample repeats the previous one: equal bytes of the two
  // bottom-aligned runs settle it at once. Unequal bytes (a padding byte
  // may differ) leave it to the comparison block by block.
  const JVMPI_CallFrame* current = _currentFrames + (_currentCount - shorter);
  const JVMPI_CallFrame* previous = _previousFrames + (_previousCount - shorter);
  if (shorter > 0 && std::memcmp(current, previous, sizeof(JVMPI_CallFrame) * static_cast<size_t>(shorter)) == 0) {
    _commonCount = shorter;
    return;
  }
  _commonCount = sharedFromBottom(current, previous, shorter);
}

int CallTreeSampler::entryLimit(LiveClassProfilingSession* classes, JNIEnv* env) const {
  const int bottom = _currentCount - 1;
  if (!_threadManager->isAgentMainThread()) return bottom;
  if (mainMethodId == nullptr) {
    for (int i = bottom; i >= 0 && mainMethodId == nullptr; --i) {
      if (isMethodNamed(classes->getMethodDesc(_currentFrames[i].method_id, env, true), "main")) {
        mainMethodId = _currentFrames[i].method_id;
      }
    }
  }
  if (mainMethodId == nullptr) return bottom;
  for (int i = bottom; i >= 0; --i) {
    if (_currentFrames[i].method_id == mainMethodId) return i;
  }
  return bottom;
}

bool CallTreeSampler::topIsSleep(LiveClassProfilingSession* classes, JNIEnv* env) {
  if (_currentCount < 1) return false;
  // Tops rarely change between samples: the answer for the last one is kept.
  const jmethodID topId = _currentFrames[0].method_id;
  if (topId == _lastTopId) return _lastTopIsSleep;
  MethodDesc* top = classes->getMethodDesc(topId, env, true);
  if (top == nullptr) return false;  // not known yet: asked again next time
  _topLookedUp = top;
  const ClassData* owner = top->getClassData();
  _lastTopId = topId;
  // Once the registry knows Thread.sleep, its class record settles most tops without comparing names.
  const MethodDesc* knownSleep = LiveClassProfilingHelper::sleepMethodDesc;
  if (knownSleep != nullptr && owner != knownSleep->getClassData()) {
    _lastTopIsSleep = false;
  } else {
    _lastTopIsSleep =
        isMethodNamed(top, "sleep") && owner != nullptr && hasName(owner->getClassName(), "java.lang.Thread");
  }
  return _lastTopIsSleep;
}

void CallTreeSampler::saveData(long long elapsed, LiveClassProfilingSession* classes, JNIEnv* env, int,
                               jlongArray) {
  LiveThreadManager* thread = _threadManager;
  if (thread->getIsDead()) return;
  const int newFrames = _currentCount - _commonCount;
  // Only entries need the limit. On the main thread its search for the main
  // method asks the registry until it is found, so that runs on every pass.
  const bool searchesMain = thread->isAgentMainThread() && mainMethodId == nullptr;
  const int limit = newFrames > 0 || searchesMain ? entryLimit(classes, env) : 0;
  for (int i = 0; i < _previousCount - _commonCount; ++i) {
    MethodDesc* method = classes->getMethodDesc(_previousFrames[i].method_id, env, true);
    if (isRecordable(method)) thread->methodExit(env, method, 0, true);
  }
  _topLookedUp = nullptr;
  const bool sleeping = topIsSleep(classes, env);
  for (int i = newFrames - 1; i >= 0; --i) {
    if (i > limit) continue;
    // A new top was just looked up for the sleep test.
    MethodDesc* method = i == 0 && _topLookedUp != nullptr
                             ? _topLookedUp
                             : classes->getMethodDesc(_currentFrames[i].method_id, env, true);
    if (!isRecordable(method)) continue;
    const unsigned short line =
        i + 1 < _currentCount ? static_cast<unsigned short>(_currentFrames[i + 1].lineno) : 0;
    thread->methodEntry(env, method, line, 0, true, true);
  }
  if (thread->getThreadStatus() == LiveThreadManager::STATUS_RUNNABLE || thread->netIOStart > 0 ||
      thread->overrideStart > 0) {
    thread->sampleTime(elapsed, _hasRun, sleeping);
  }
  JVMPI_CallFrame* frames = _previousFrames;
  _previousFrames = _currentFrames;
  _currentFrames = frames;
  _previousCount = _currentCount;
  _trace.frames = _currentFrames;
}

// The probe recording commands (87, 90) and the monitor switch of the
// front end.
#include <jni.h>

#include <vector>

#include "shared/DataReader.h"
#include "shared/JniUtil.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/MessageUtil.h"

namespace {
const int MAX_CHUNK = 65536;
}  // namespace

// Passes a block of settings bytes to the Java handler together with the command code. The block
// follows its own length in the request, and Java is called only when all of it has arrived.
void LiveCpuProfilingHelper::handleProbeCommand(int code, JNIEnv* env, DataReader* reader) {
  if (env == nullptr) return;
  initAnnotationRefs(env);
  const int length = reader->readU4(0);
  if (reader->getError() || length == 0) return;
  if (length < 0) {
    MessageUtil::refusal("Probe settings length %d is not valid, ignored.", length);
    return;
  }
  // The length comes from the wire: the block grows with the bytes that
  // really arrive, so a length no request holds never reserves memory.
  std::vector<char> block;
  // A length of 150000 is read as 65536, 65536 and 18928 bytes. If a request claims 2000000000 but
  // ends early, the block has grown at most one chunk beyond what arrived.
  while (static_cast<int>(block.size()) < length) {
    const int had = static_cast<int>(block.size());
    const int chunk = length - had < MAX_CHUNK ? length - had : MAX_CHUNK;
    block.resize(static_cast<size_t>(had + chunk));
    if (reader->readFully(block.data() + had, chunk) != chunk) {
      MessageUtil::refusal("Probe settings of %d bytes exceed the request, ignored.", length);
      return;
    }
  }
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) {
    // A failed NewByteArray leaves an OutOfMemoryError pending, which must be cleared before
    // further JNI calls.
    JniUtil::clearException(env);
    MessageUtil::message("ERROR: could not allocate array");
    return;
  }
  env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(block.data()));
  env->CallStaticVoidMethod(annotationHandlerClass, setProbeRecordingMethod, static_cast<jint>(code), array);
  // An exception thrown by the Java handler ends here and does not reach the caller.
  JniUtil::clearException(env);
  env->DeleteLocalRef(array);
}

void LiveCpuProfilingSession::handleCmdSetRecordMonitors(DataReader* reader, JNIEnv* env) {
  const bool on = reader->readByte(0) != 0;
  if (on) {
    // The thresholds are read only when monitors are switched on, and they are set before
    // profiling starts.
    const int blockThreshold = reader->readU4(0);
    const int waitThreshold = reader->readU4(0);
    setMonitorThresholds(blockThreshold, waitThreshold);
  }
  LiveProfiling::setMonitorProfiling(on, env);
}

// The probe answers that combine the Java half's probe data with the CPU
// part: probe telemetry through the probe temp file, and the payload hot
// spots' differential transfer.
#include <stdio.h>
#include <stdint.h>
#include <sys/stat.h>

#include <set>
#include <vector>

#include "shared/AnnotationHotspots.h"
#include "shared/CSTProbeVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/DataReader.h"
#include "shared/InternalMonitor.h"
#include "shared/PointerHashMap.h"
#include "shared/ProfilingSession.h"
#include "shared/ThreadManager.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataWriter.h"
#include "shared/JniUtil.h"
#include "shared/MessageUtil.h"
#include "shared/ProbeData.h"
#include "shared/RequestState.h"

namespace {

// Answers the probe requests that need data from the Java half. The Java side writes its data to a
// temp file whose path it is given, and copyProbeFile passes the file's bytes on behind a byte of
// 1; a lone 0 byte stands for no data. For tuple data the Java call also returns annotation ids
// and thread handles, from which writeProbeCallSites gathers a call site tree. The payload hot
// spots take another path, through readCpuUpdateParameters and the request state kept in
// _payloadRequest.
const size_t COPY_CHUNK = 8192;

// Appends the whole file to the writer; false when it cannot be opened.
bool copyFile(const char* path, DataWriter* writer) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  // Written only once the file is open, so that after a false return the caller can still write
  // its own 0 in this place.
  writer->writeByte(1);
  char chunk[COPY_CHUNK];
  // A file of 20000 bytes goes out in pieces of 8192, 8192 and 3616 bytes; no length is written in
  // front of them.
  size_t read;
  while ((read = fread(chunk, 1, sizeof chunk, file)) > 0) writer->writeBuffered(chunk, static_cast<int>(read));
  fclose(file);
  return true;
}

// Appends the probe temp file to the writer after u1 1; false (nothing
// written) when it is missing, empty or cannot be opened.
bool copyProbeFile(const char* path, DataWriter* writer) {
  struct stat info;
  // An empty file counts as no data, since a 1 with nothing behind it would announce content that
  // never comes.
  if (path == nullptr || stat(path, &info) != 0 || info.st_size < 1) return false;
  if (copyFile(path, writer)) return true;
  MessageUtil::message("ERROR: Could not open probe temp file.");
  return false;
}

// The int and long arrays of a tuple-data answer (annotation ids, thread
// handles); false for an answer of another shape.
bool tupleArrays(JNIEnv* env, jobjectArray result, std::vector<jint>& ids, std::vector<jlong>& threads) {
  // The length is tested first because reading element 1 of a shorter array would raise a Java
  // exception.
  if (env->GetArrayLength(result) < 2) return false;
  jobject first = env->GetObjectArrayElement(result, 0);
  jobject second = env->GetObjectArrayElement(result, 1);
  jclass intArray = env->FindClass("[I");
  jclass longArray = env->FindClass("[J");
  // The null tests are needed because IsInstanceOf answers true for a null reference of whatever
  // class.
  const bool shaped = first != nullptr && second != nullptr && intArray != nullptr && longArray != nullptr &&
                      env->IsInstanceOf(first, intArray) && env->IsInstanceOf(second, longArray);
  if (shaped) {
    ids.resize(static_cast<size_t>(env->GetArrayLength(static_cast<jintArray>(first))));
    if (!ids.empty()) env->GetIntArrayRegion(static_cast<jintArray>(first), 0, static_cast<jsize>(ids.size()), ids.data());
    threads.resize(static_cast<size_t>(env->GetArrayLength(static_cast<jlongArray>(second))));
    if (!threads.empty()) {
      env->GetLongArrayRegion(static_cast<jlongArray>(second), 0, static_cast<jsize>(threads.size()), threads.data());
    }
  }
  // A failed FindClass leaves an exception pending, with which the caller's next JNI calls must
  // not run.
  JniUtil::clearException(env);
  return shaped;
}

}  // namespace

// The answer is the probe name, then either 0 or the file's bytes and the call site tree, then the
// descriptions. A failure on the way shortens the middle part to the 0 but leaves the rest in
// place.
void CpuProfilingSession::handleCmdGetProbeTupleData(DataWriter* writer, DataReader* reader) {
  char* name = reader->readString(nullptr);
  writer->writeString(name != nullptr && !reader->getError() ? name : "");
  JNIEnv* env = writer->getJNIEnv();
  // The frame releases the local references made below, those of tupleArrays included, in one
  // PopLocalFrame. A result other than 0 means that no frame was pushed, so the else branch pops
  // none.
  if (env != nullptr && name != nullptr && !reader->getError() && env->PushLocalFrame(16) == 0) {
    jstring probe = JniUtil::newString(env, name);
    prepareTempFileArray(env);
    jobjectArray result = nullptr;
    if (probe != nullptr && _probeTmpFileArray != nullptr) {
      ProbeData::initReferences(env);
      result = static_cast<jobjectArray>(env->CallStaticObjectMethod(
          ProbeData::annotationHandlerClass, ProbeData::getTupleDataMethod, writer->getJavaObject(), probe,
          _probeTmpFileArray));
      if (JniUtil::clearException(env)) result = nullptr;
    }
    std::vector<jint> ids;
    std::vector<jlong> threads;
    // copyProbeFile has written nothing when it returns false, so the 0 is still the first byte of
    // this part.
    if (result == nullptr || !copyProbeFile(_probeTmpFileName, writer)) {
      writer->writeByte(0);
    } else {
      // The 1 and the file are already out, so a call site tree has to follow. With another shape
      // both vectors stay empty and the tree is written without call sites.
      if (!tupleArrays(env, result, ids, threads)) {
        MessageUtil::message("The probe data of %s is not an int and a long array; no call sites.", name);
      }
      writeProbeCallSites(writer, env, std::set<int>(ids.begin(), ids.end()),
                          std::vector<long long>(threads.begin(), threads.end()));
    }
    env->PopLocalFrame(nullptr);
  } else {
    writer->writeByte(0);
  }
  if (name != nullptr) delete[] name;
  _session->writeNewDescriptions(writer);
}

// One visitor walks the trees of all the named threads, so their call sites meet in a single tree.
// That tree exists for this answer only and goes back to the node pool at the end.
void CpuProfilingSession::writeProbeCallSites(DataWriter* writer, JNIEnv* env, const std::set<int>& ids,
                                              const std::vector<long long>& threads) {
  CallStackTree* callSites = _nodePool.getInstance();
  callSites->initialize(nullptr, nullptr, nullptr, 0);
  callSites->setValue(1);
  CallStackTree::AnnotationIdMap idMap(11, 0.75f);
  CSTProbeVisitor visitor(&_nodePool, callSites, &ids, &idMap);
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  for (long long handle : threads) {
    if (handle == 0) continue;
    // Only the part's own recorders: a handle is a number from the Java half.
    for (ThreadManager* thread : _threadManagers) {
      // The handle is compared as a number and never used as a pointer; one that matches no record
      // in the list is passed over.
      if (static_cast<long long>(reinterpret_cast<std::intptr_t>(thread)) != handle) continue;
      // Collection method 3 is sampling, where the annotation tree is walked instead of the
      // ordinary one.
      CallStackTree* tree = thread->getCallStackTree(false, _collectionMethod == 3);
      if (tree != nullptr) tree->depthFirstTraversal(&visitor);
      break;
    }
  }
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  callSites->writeUpdate(writer, 0, nullptr, 0, 0, -1, &idMap, true);
  PHMIterator<std::vector<long long>, void*>* it = idMap.getPHMIterator();
  while (it->hasNext()) delete it->next();
  delete it;
  callSites->freeAll(&_nodePool);
}

void CpuProfilingSession::handleCmdGetProbeTelemetryData(DataWriter* writer, DataReader*) {
  JNIEnv* env = writer->getJNIEnv();
  if (env != nullptr) prepareTempFileArray(env);
  // Without a temp file the Java half has nowhere to write to.
  if (env == nullptr || _probeTmpFileArray == nullptr) {
    writer->writeByte(0);
    return;
  }
  ProbeData::initReferences(env);
  const jboolean written = env->CallStaticBooleanMethod(ProbeData::annotationHandlerClass,
                                                        ProbeData::getTelemetryDataMethod, writer->getJavaObject(),
                                                        _probeTmpFileArray);
  // The exception is cleared before anything else, and tested ahead of the returned value, which
  // means nothing after a throw.
  const bool failed = JniUtil::clearException(env);
  if (failed || written == JNI_FALSE || !copyProbeFile(_probeTmpFileName, writer)) writer->writeByte(0);
}

// Writes a u4 size and that many bytes, so a reader can pass over them without knowing their
// content. Each failure gives the size 0.
void CpuProfilingSession::writeProbeDescriptions(DataWriter* writer, bool forSnapshot) {
  JNIEnv* env = writer->getJNIEnv();
  if (env == nullptr) {
    writer->writeU4(0);
    return;
  }
  ProbeData::initReferences(env);
  jbyteArray bytes = static_cast<jbyteArray>(env->CallStaticObjectMethod(
      ProbeData::annotationHandlerClass, ProbeData::getMetaDataMethod, writer->getJavaObject(),
      static_cast<jboolean>(forSnapshot)));
  if (JniUtil::clearException(env) || bytes == nullptr) {
    if (bytes != nullptr) env->DeleteLocalRef(bytes);
    writer->writeU4(0);
    return;
  }
  const jsize length = env->GetArrayLength(bytes);
  jbyte* data = length > 0 ? env->GetByteArrayElements(bytes, nullptr) : nullptr;
  // Null stands both for an empty array and for elements that could not be had; the latter may
  // leave an exception to clear.
  if (data == nullptr) {
    JniUtil::clearException(env);
    writer->writeU4(0);
  } else {
    writer->writeU4(length);
    writer->writeBuffered(data, length);
    // JNI_ABORT frees the buffer without copying it back, as the bytes were only read.
    env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
  }
  env->DeleteLocalRef(bytes);
}

void CpuProfilingSession::handleCmdAnnotationHotspotUpdate(DataWriter* writer, DataReader* reader) {
  RequestState& state = _payloadRequest;
  // Taken before the parameters are read, since reading them may rebuild the tree and move the
  // generation on.
  const unsigned int generation = state.getGeneration();
  bool changed = readCpuUpdateParameters(reader, writer->getJNIEnv(), state, true);
  // A tree rebuilt since the last answer holds other nodes.
  changed = changed || state.getGeneration() != generation;
  RequestState::AnnotationIdMap empty(1, 0.75f);
  AnnotationHotspots::writeHotspots(writer, reader, state.getDisplayedTree(), state.getSelectedThreads(),
                                    viewIdMap(state, &empty), _nodePool, changed, state.mode);
  _session->writeNewDescriptions(writer);
}

void CpuProfilingSession::resetDifferentialDataTransfer(JNIEnv* env, jobject collector) {
  AnnotationHotspots::resetDifferentialDataTransfer(env, collector);
}

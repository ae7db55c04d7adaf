/*
 * Answers hot spot requests by working with a Java object that does the grouping. The tree's
 * payload nodes go to it as numeric handles with their ids; it returns the bytes of the hot spot
 * roots and, per requested hot spot, handles with values, which become back trace trees in the
 * output. The set handedOut ties the two directions together: it is filled during the traversal,
 * emptied on each reset and consulted before a returned handle is used as a pointer. Nodes
 * therefore have to stay alive as long as they are in it.
 */
#include "shared/AnnotationHotspots.h"

#include <cstdint>
#include <string>

#include "shared/CSTVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"
#include "shared/MessageUtil.h"

namespace {

const char* const COLLECTOR = "Lcom/kelmorant/agent/probe/JavaCollector;";

// The id is bound by exact name and descriptor, so a change to the Java method has to be repeated
// in initReferences.
jmethodID bindMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jmethodID method = env->GetMethodID(cls, name, signature);
  KELMORANT_ASSERT(method != nullptr);
  return method;
}

const int BACKTRACE_FIELDS = 46;

// Hands every payload node of the tree, with its ids, to the Java half.
class PayloadVisitor : public CSTVisitor {
 public:
  PayloadVisitor(JNIEnv* env, jobject hotspots, jobject collector, jstring name,
                 PointerHashMap<std::vector<long long>, void*>* idMap, std::unordered_set<const CallStackTree*>* handed)
      : env(env), hotspots(hotspots), collector(collector), name(name), idMap(idMap), handed(handed) {}
  // Returns true in every case, so the children of a node without a payload are visited as well.
  bool preVisit(CallStackTree* node) override {
    if (node->getAnnotationId() == 0) return true;
    std::vector<long long>* ids = idMap->get(node);
    if (ids == nullptr) return true;
    jlongArray array = env->NewLongArray(static_cast<jsize>(ids->size()));
    KELMORANT_ASSERT(array != nullptr);
    const std::vector<jlong> values(ids->begin(), ids->end());
    if (!values.empty()) env->SetLongArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    env->CallVoidMethod(hotspots, AnnotationHotspots::addAnnotationsMethod, collector, name,
                        static_cast<jlong>(reinterpret_cast<std::intptr_t>(node)), array);
    JniUtil::clearException(env);
    // Local references otherwise last until the native call returns, and a large tree would pile
    // up one per payload node.
    env->DeleteLocalRef(array);
    handed->insert(node);
    return true;
  }
  void postVisit(CallStackTree*) override {}

 private:
  JNIEnv* env;
  jobject hotspots;
  jobject collector;
  jstring name;
  PointerHashMap<std::vector<long long>, void*>* idMap;
  std::unordered_set<const CallStackTree*>* handed;
};

// The three long arrays of an origin answer, each read up to the shortest;
// false for another shape.
bool originArrays(JNIEnv* env, jobjectArray origins, std::vector<jlong> (&parts)[3]) {
  if (env->GetArrayLength(origins) != 3) return false;
  jclass longArray = env->FindClass("[J");
  bool shaped = longArray != nullptr;
  jsize shortest = 0;
  jlongArray arrays[3] = {nullptr, nullptr, nullptr};
  // Stops at the first element that is null or no long array; those fetched so far are still
  // released below.
  for (int i = 0; i < 3 && shaped; ++i) {
    arrays[i] = static_cast<jlongArray>(env->GetObjectArrayElement(origins, i));
    shaped = arrays[i] != nullptr && env->IsInstanceOf(arrays[i], longArray);
    if (shaped) {
      const jsize length = env->GetArrayLength(arrays[i]);
      // Lengths of 5, 5 and 4 give 4, so one index is valid in all three parts.
      shortest = i == 0 || length < shortest ? length : shortest;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (shaped) {
      parts[i].resize(static_cast<size_t>(shortest));
      if (shortest > 0) env->GetLongArrayRegion(arrays[i], 0, shortest, parts[i].data());
    }
    if (arrays[i] != nullptr) env->DeleteLocalRef(arrays[i]);
  }
  if (longArray != nullptr) env->DeleteLocalRef(longArray);
  // Clears what a failed class lookup or array access left pending, since the caller goes on
  // making JNI calls.
  JniUtil::clearException(env);
  return shaped;
}

}  // namespace

void AnnotationHotspots::writeHotspots(DataWriter* writer, DataReader* reader, CallStackTree* tree,
                                       PointerHashSet<ThreadManager>* threads,
                                       PointerHashMap<std::vector<long long>, void*>* idMap,
                                       InstancePool<CallStackTree>& pool, bool changed, int mode) {
  char* name = reader->readString(nullptr);
  JNIEnv* env = writer->getJNIEnv();
  if (env == nullptr || name == nullptr || reader->getError()) {
    if (name != nullptr) delete[] name;
    // Keeps the answer well formed: two zero bytes stand for the empty roots, as in the fallback
    // further down, and the third ends the list of origins.
    writer->writeByte(0);
    writer->writeByte(0);
    writer->writeByte(0);
    return;
  }
  jobject hotspots = getInstance(env);
  jstring payloadName = JniUtil::newString(env, name);
  delete[] name;
  // Without a change, the Java object's data and handedOut from the earlier request still belong
  // together and are used again.
  if (changed) {
    env->CallVoidMethod(hotspots, resetMethod, writer->getJavaObject(), JNI_FALSE);
    JniUtil::clearException(env);
    handedOut->clear();
    if (tree != nullptr && idMap != nullptr) {
      PayloadVisitor visitor(env, hotspots, writer->getJavaObject(), payloadName, idMap, handedOut);
      tree->depthFirstTraversal(&visitor);
    }
    jlongArray selected = nullptr;
    // A missing or empty thread set reaches the Java side as null, not as an empty array.
    if (threads != nullptr && threads->size() > 0) {
      std::vector<jlong> handles;
      PHSIterator<ThreadManager>* it = threads->getSinglePHSIterator();
      while (it->hasNext()) handles.push_back(static_cast<jlong>(reinterpret_cast<std::intptr_t>(it->next())));
      selected = env->NewLongArray(static_cast<jsize>(handles.size()));
      if (selected != nullptr) env->SetLongArrayRegion(selected, 0, static_cast<jsize>(handles.size()), handles.data());
    }
    env->CallVoidMethod(hotspots, addUnrecordedMethod, writer->getJavaObject(), payloadName, selected);
    JniUtil::clearException(env);
    if (selected != nullptr) env->DeleteLocalRef(selected);
  }
  jbyteArray roots = static_cast<jbyteArray>(env->CallObjectMethod(hotspots, getHotspotRootsBytesMethod, mode));
  jbyte* rootBytes = nullptr;
  // The exception check comes first, because JNI does not allow the array access while an
  // exception is pending.
  if (!JniUtil::clearException(env) && roots != nullptr) rootBytes = env->GetByteArrayElements(roots, nullptr);
  if (rootBytes != nullptr) {
    const jsize length = env->GetArrayLength(roots);
    if (length > 0) writer->writeBuffered(rootBytes, length);
    // The bytes were only read, so nothing needs copying back.
    env->ReleaseByteArrayElements(roots, rootBytes, JNI_ABORT);
  } else {
    writer->writeByte(0);
    writer->writeByte(0);
  }
  if (roots != nullptr) env->DeleteLocalRef(roots);
  const int count = reader->readU4(0);
  // A negative count is reported and the loop below does not run, so the answer still ends with
  // its closing zero.
  if (count < 0 && !reader->getError()) MessageUtil::refusal("Hot spot count %d is not valid, ignored.", count);
  for (int i = 0; i < count && !reader->getError(); ++i) {
    const int id = reader->readU4(0);
    if (reader->getError()) break;
    jobjectArray origins = static_cast<jobjectArray>(env->CallObjectMethod(hotspots, getHotspotOriginsMethod, id, mode));
    // A skipped id leaves no trace in the output: each origin written starts with a 1 and its id,
    // and a 0 ends the list.
    if (JniUtil::clearException(env) || origins == nullptr) continue;
    std::vector<jlong> parts[3];
    const bool shaped = originArrays(env, origins, parts);
    env->DeleteLocalRef(origins);
    if (!shaped) continue;
    // Two trees, because counts can be negative: a count of -3 goes to the negative tree as 3,
    // with its value passed on unchanged. Both are written, in this order, even when empty.
    CallStackTree* forward = pool.getInstance();
    forward->initialize(nullptr, nullptr, nullptr, 0);
    CallStackTree* negative = pool.getInstance();
    negative->initialize(nullptr, nullptr, nullptr, 0);
    for (size_t k = 0; k < parts[0].size(); ++k) {
      CallStackTree* node = reinterpret_cast<CallStackTree*>(static_cast<std::intptr_t>(parts[0][k]));
      // Only nodes this view handed out: a handle is a number from the Java half.
      if (node == nullptr || handedOut->count(node) == 0) continue;
      const long long countValue = parts[2][k];
      if (countValue < 0) {
        addBackTrace(negative, pool, node, parts[1][k], static_cast<int>(-countValue));
      } else {
        addBackTrace(forward, pool, node, parts[1][k], static_cast<int>(countValue));
      }
    }
    writer->writeByte(1);
    writer->writeU4(id);
    forward->write(writer, BACKTRACE_FIELDS);
    negative->write(writer, BACKTRACE_FIELDS);
    // Both trees go back to the pool before the next id builds its own.
    forward->freeAll(&pool);
    negative->freeAll(&pool);
  }
  writer->writeByte(0);
  if (payloadName != nullptr) env->DeleteLocalRef(payloadName);
  env->DeleteLocalRef(hotspots);
}

void AnnotationHotspots::initReferences(JNIEnv* env) {
  if (annotationHotspotsClass != nullptr) return;
  jclass global = JniUtil::findGlobalClass(env, "com/kelmorant/agent/probe/PayloadHotspots");
  KELMORANT_ASSERT(global != nullptr && "annotationHotspotsClassLocal");
  getAnnotationHotspotsMethod =
      env->GetStaticMethodID(global, "getPayloadHotspots", "()Lcom/kelmorant/agent/probe/PayloadHotspots;");
  KELMORANT_ASSERT(getAnnotationHotspotsMethod != nullptr && "getAnnotationHotspotsMethod");
  const std::string collector = COLLECTOR;
  addAnnotationsMethod = bindMethod(env, global, "addPayload", ("(" + collector + "Ljava/lang/String;J[J)V").c_str());
  resetMethod = bindMethod(env, global, "reset", ("(" + collector + "Z)V").c_str());
  addUnrecordedMethod = bindMethod(env, global, "addUnrecorded", ("(" + collector + "Ljava/lang/String;[J)V").c_str());
  getHotspotRootsBytesMethod = bindMethod(env, global, "getHotspotRootsBytes", "(I)[B");
  getHotspotOriginsMethod = bindMethod(env, global, "getHotspotOrigins", "(II)[[J");
  // Assigned last, since a non-null class is what tells later calls that all method ids are bound.
  annotationHotspotsClass = global;
}

// Returns a local reference, which the caller has to delete.
jobject AnnotationHotspots::getInstance(JNIEnv* env) {
  initReferences(env);
  jobject instance = env->CallStaticObjectMethod(annotationHotspotsClass, getAnnotationHotspotsMethod);
  JniUtil::clearException(env);
  KELMORANT_ASSERT(instance != nullptr && "annotationHotspotsObject");
  return instance;
}

void AnnotationHotspots::resetDifferentialDataTransfer(JNIEnv* env, jobject collector) {
  if (env == nullptr) return;
  jobject instance = getInstance(env);
  env->CallVoidMethod(instance, resetMethod, collector, JNI_TRUE);
  JniUtil::clearException(env);
  env->DeleteLocalRef(instance);
  // Until a request marked as changed fills the set again, every handle from the Java side is
  // ignored.
  handedOut->clear();
}

// Turns the path around: for the leaf B called by A called by main, root gets the child B, below
// it A and below that main. Every level receives the full value and count, and paths that start
// alike share nodes, where their figures add up.
void AnnotationHotspots::addBackTrace(CallStackTree* root, InstancePool<CallStackTree>& pool, CallStackTree* leaf,
                                      long long value, int count) {
  if (leaf == nullptr) return;
  CallStackTree* current = root;
  CallStackTree* chain = leaf;
  do {
    CallStackTree* child = current->getOrAddChild(chain->getMethodDesc(), chain->getLineNumber(), &pool);
    child->addValue(value, false);
    child->addSecondValue(static_cast<unsigned int>(count), false);
    current = child;
    // The tree's own root has no method record and ends the climb. The test comes after the body,
    // so the leaf itself is always entered.
    chain = chain->getParent();
  } while (chain != nullptr && chain->getMethodDesc() != nullptr);
}

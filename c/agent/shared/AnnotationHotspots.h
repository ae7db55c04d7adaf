#ifndef KELMORANT_SHARED_ANNOTATIONHOTSPOTS_H
#define KELMORANT_SHARED_ANNOTATIONHOTSPOTS_H

#include <jni.h>

#include <unordered_set>
#include <vector>

#include "shared/InstancePool.h"
#include "shared/PointerHashMap.h"
#include "shared/PointerHashSet.h"

class CallStackTree;
class DataReader;
class DataWriter;
class ThreadManager;

// The payload hot spots: kept by the Java half's PayloadHotspots singleton;
// the native side adds the back traces along the recorded call paths.
class AnnotationHotspots {
 public:
  // com/kelmorant/agent/probe/PayloadHotspots (global reference) and its
  // methods, bound once by initReferences; a missing one is a broken
  // invariant of the Java half.
  static inline jclass annotationHotspotsClass = nullptr;
  static inline jmethodID getAnnotationHotspotsMethod = nullptr;
  static inline jmethodID addAnnotationsMethod = nullptr;
  static inline jmethodID resetMethod = nullptr;
  static inline jmethodID addUnrecordedMethod = nullptr;
  static inline jmethodID getHotspotRootsBytesMethod = nullptr;
  static inline jmethodID getHotspotOriginsMethod = nullptr;

  static void initReferences(JNIEnv* env);
  // The singleton as a new local reference.
  static jobject getInstance(JNIEnv* env);
  // The next hot-spot answer is complete again (PayloadHotspots.reset with
  // the collector and true); nothing without an environment.
  static void resetDifferentialDataTransfer(JNIEnv* env, jobject collector);
  // Adds value and count along the leaf's chain of ancestors below root:
  // the leaf's call site first, then its caller's and so on up to the
  // first node without a method; missing nodes come from the pool. The
  // leaf's own step is taken even when it has no method.
  static void addBackTrace(CallStackTree* root, InstancePool<CallStackTree>& pool, CallStackTree* leaf,
                           long long value, int count);
  // Command 57's answer after its view parameters (request: string payload
  // name, u4 k, k x u4 hot-spot ids): when changed, the Java half gets the
  // tree's payload nodes anew (reset, addPayload per node with ids,
  // addUnrecorded); then the root bytes it answers (two zero bytes for
  // none) and per requested id u1 1, u4 id and the two back-trace trees of
  // its origins (counts below 0 the second), ending with u1 0. Origins are
  // taken only among the nodes handed to the Java half since its last reset.
  static void writeHotspots(DataWriter* writer, DataReader* reader, CallStackTree* tree,
                            PointerHashSet<ThreadManager>* threads, PointerHashMap<std::vector<long long>, void*>* idMap,
                            InstancePool<CallStackTree>& pool, bool changed, int mode);

 private:
  // The nodes handed to addPayload since the Java half's last reset; only
  // the communication thread uses it.
  static inline std::unordered_set<const CallStackTree*>* handedOut = new std::unordered_set<const CallStackTree*>();
};

#endif

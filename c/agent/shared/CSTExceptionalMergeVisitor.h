#ifndef KELMORANT_SHARED_CSTEXCEPTIONALMERGEVISITOR_H
#define KELMORANT_SHARED_CSTEXCEPTIONALMERGEVISITOR_H

#include <jni.h>

#include <vector>

#include "shared/CSTVisitor.h"
#include "shared/CallTreeHelper.h"
#include "shared/InstancePool.h"

class ProfilingSession;

// Merges one finished invocation of an exceptional method (the visited
// subtree) into a slot of the same thread's tree: the first node visited
// maps onto the target, every later one onto the target's child of the same
// call site. Annotation ids of merged nodes are carried over; each
// (old id, new id) pair is collected for the payloads to follow.
class CSTExceptionalMergeVisitor : public CSTVisitor {
 public:
  CSTExceptionalMergeVisitor(InstancePool<CallStackTree>* pool, ProfilingSession* session, JNIEnv* env)
      : _target(nullptr), _pool(pool), _session(session), _start(nullptr), _env(env) {}

  // Starts a new merge into `target`: no start node, no pairs.
  void reset(CallStackTree* target, JNIEnv* env);

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree* node) override;

  const std::vector<AnnotationIdPair>& getAnnotationIdPairs() const { return _pairs; }

 private:
  // The nodes preVisit maps; postVisit climbs back only for those.
  bool isMapped(const CallStackTree* node) const;

  std::vector<AnnotationIdPair> _pairs;
  CallStackTree* _target;
  InstancePool<CallStackTree>* _pool;
  ProfilingSession* _session;
  CallStackTree* _start;
  JNIEnv* _env;
};

#endif

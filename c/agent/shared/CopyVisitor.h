#ifndef KELMORANT_SHARED_COPYVISITOR_H
#define KELMORANT_SHARED_COPYVISITOR_H

#include "shared/CSTVisitor.h"
#include "shared/InstancePool.h"

class CallStackTree;

// Copies the visited tree into nodes of a pool: methods, lines, values,
// counts and side records. Children are prepended, so every sibling list of
// the copy runs in reverse; copying a copy restores the order.
class CopyVisitor : public CSTVisitor {
 public:
  // `marked`: a source node whose copy the caller wants back (may be null).
  CopyVisitor(InstancePool<CallStackTree>* pool, CallStackTree* marked)
      : _marked(marked), _markedCopy(nullptr), _current(nullptr), _pool(pool), _root(nullptr) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree* node) override;

  CallStackTree* getRoot() const { return _root; }
  CallStackTree* getMarkedCopy() const { return _markedCopy; }

 private:
  CallStackTree* _marked;
  CallStackTree* _markedCopy;
  CallStackTree* _current;
  InstancePool<CallStackTree>* _pool;
  CallStackTree* _root;  // null until the first node
};

#endif

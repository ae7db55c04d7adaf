#ifndef KELMORANT_SHARED_CSTVISITOR_H
#define KELMORANT_SHARED_CSTVISITOR_H

class CallStackTree;

// A depth-first walk over a call tree (CallStackTree::depthFirstTraversal).
// Visitors live on the stack or inside their owner and are never deleted
// through this interface.
class CSTVisitor {
 public:
  // True lets the walk descend into the node's children.
  virtual bool preVisit(CallStackTree* node) = 0;
  // Runs after the node's children, also when preVisit returned false.
  virtual void postVisit(CallStackTree* node) = 0;

 protected:
  ~CSTVisitor() = default;
};

#endif

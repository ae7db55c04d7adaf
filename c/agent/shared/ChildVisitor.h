#ifndef KELMORANT_SHARED_CHILDVISITOR_H
#define KELMORANT_SHARED_CHILDVISITOR_H

#include "shared/CSTVisitor.h"

class DataWriter;

// Lists the direct children of a node whose methods are filtered (or have no
// class): u1 1 and the child's identity for each. It writes no end marker:
// the caller closes the list or appends to a longer one.
class ChildVisitor : public CSTVisitor {
 public:
  ChildVisitor(CallStackTree* parent, DataWriter* out) : _parent(parent), _out(out) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

 private:
  CallStackTree* _parent;
  DataWriter* _out;
};

#endif

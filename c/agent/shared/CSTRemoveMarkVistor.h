#ifndef KELMORANT_SHARED_CSTREMOVEMARKVISTOR_H
#define KELMORANT_SHARED_CSTREMOVEMARKVISTOR_H

#include "shared/CSTMergeVisitor.h"
#include "shared/CSTVisitor.h"

// Takes a tree that is about to be released out of an annotation-id map:
// every node that a merge gave ids carries an annotation id, and the summary
// node has no method; their entries and lists are removed, so no key of the
// map outlives its node.
class CSTRemoveMarkVistor : public CSTVisitor {
 public:
  explicit CSTRemoveMarkVistor(CSTMergeVisitor::AnnotationIdMap* idMap) : _idMap(idMap) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

 private:
  CSTMergeVisitor::AnnotationIdMap* _idMap;
};

#endif

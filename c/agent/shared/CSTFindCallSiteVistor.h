#ifndef KELMORANT_SHARED_CSTFINDCALLSITEVISTOR_H
#define KELMORANT_SHARED_CSTFINDCALLSITEVISTOR_H

#include "shared/CSTVisitor.h"

// Finds the first node, in walk order, that carries an annotation id: the
// call site the front end searches for. The walk does not descend below a
// match, and finds nothing more once one matched.
class CSTFindCallSiteVistor : public CSTVisitor {
 public:
  // The id as the front end sends it: 32 bits, compared sign-extended.
  explicit CSTFindCallSiteVistor(int annotationId) : _found(nullptr), _annotationId(annotationId) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

  CallStackTree* getFound() const { return _found; }

 private:
  CallStackTree* _found;
  long long _annotationId;
};

#endif

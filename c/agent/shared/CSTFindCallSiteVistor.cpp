/*
 * Keeps the first match and refuses every node offered after it.
 */
#include "shared/CSTFindCallSiteVistor.h"

#include "shared/CallStackTree.h"

bool CSTFindCallSiteVistor::preVisit(CallStackTree* node) {
  if (_found != nullptr) return false;
  if (node->getAnnotationId() == _annotationId) {
    _found = node;
    return false;
  }
  return true;
}

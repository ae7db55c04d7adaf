/*
 * Deletes the id lists of visited nodes along with their entries in the map.
 */
#include "shared/CSTRemoveMarkVistor.h"

#include <vector>

#include "shared/CallStackTree.h"

bool CSTRemoveMarkVistor::preVisit(CallStackTree* node) {
  if (node->getAnnotationId() != 0 || node->getMethodDesc() == nullptr) {
    delete _idMap->remove(node);
  }
  return true;
}

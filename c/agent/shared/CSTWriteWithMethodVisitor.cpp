/*
 * Tests a node's method at the chosen level against a map and writes identities for a match.
 */
#include "shared/CSTWriteWithMethodVisitor.h"

#include "shared/AllocSelHelper.h"
#include "shared/CallStackTree.h"
#include "shared/DataWriter.h"

bool CSTWriteWithMethodVisitor::preVisit(CallStackTree* node) {
  MethodDesc* method = AllocSelHelper::getSelMethodDesc(node, _level, _skipFiltered);
  if (_methods->get(method) == nullptr) return true;
  if (_level == 0) {
    _out->writeByte(1);
    _out->writeID(node);
    return true;
  }
  const std::vector<CallStackTree*>* list = _nodes->get(node);
  if (list == nullptr) return true;
  // Three merged nodes give three records, each with its own leading 1.
  for (CallStackTree* merged : *list) {
    _out->writeByte(1);
    _out->writeID(merged);
  }
  return true;
}

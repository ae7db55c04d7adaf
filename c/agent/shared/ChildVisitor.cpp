/*
 * Writes a parent's filtered children, letting the walk descend from the parent alone.
 */
#include "shared/ChildVisitor.h"

#include "shared/CallStackTree.h"
#include "shared/DataWriter.h"
#include "shared/MethodDesc.h"

bool ChildVisitor::preVisit(CallStackTree* node) {
  if (node == _parent) return true;
  MethodDesc* method = node->getMethodDesc();
  if (!CallStackTree::isRealMethod(method)) return false;
  // A method without a class is listed without asking the filter.
  if (method->getClassData() != nullptr && !method->getIsFiltered(false, false)) return false;
  _out->writeByte(1);
  _out->writeID(node);
  return false;
}

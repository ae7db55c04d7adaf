/*
 * Builds the copy during a depth-first walk: _current is the copy of the node being visited, so
 * preVisit adds below it and postVisit steps back to its parent.
 */
#include "shared/CopyVisitor.h"

#include "shared/CallStackTree.h"

bool CopyVisitor::preVisit(CallStackTree* node) {
  CallStackTree* copy;
  if (_root == nullptr) {
    copy = _pool->getInstance();
    copy->initialize(nullptr, nullptr, node->getMethodDesc(), node->getLineNumber());
    _root = copy;
  } else {
    copy = _current->addChild(node->getMethodDesc(), node->getLineNumber(), _pool);
  }
  copy->copyValues(node);
  _current = copy;
  if (node == _marked) _markedCopy = copy;
  return true;
}

void CopyVisitor::postVisit(CallStackTree*) {
  if (_current != nullptr) _current = _current->getParent();
}

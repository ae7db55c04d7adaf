/*
 * Walks the source subtree and the target tree in step: preVisit moves the target down and adds
 * the node's figures, postVisit moves it back up. The start node and the pairs outlive a walk, so
 * reset must come before each merge.
 */
#include "shared/CSTExceptionalMergeVisitor.h"

#include "shared/AnnotationIdCounter.h"
#include "shared/CallStackTree.h"

void CSTExceptionalMergeVisitor::reset(CallStackTree* target, JNIEnv* env) {
  _target = target;
  _start = nullptr;
  _env = env;
  _pairs.clear();
}

bool CSTExceptionalMergeVisitor::isMapped(const CallStackTree* node) const {
  return node != nullptr && node->getMethodDesc() != nullptr && _target != nullptr;
}

bool CSTExceptionalMergeVisitor::preVisit(CallStackTree* node) {
  if (!isMapped(node)) return false;
  if (_start == nullptr) {
    _start = node;
  } else {
    _target = _target->getOrAddChild(node->getMethodDesc(), node->getLineNumber(), _pool);
  }
  _target->setValue(_target->getValue() + node->getValue());
  _target->setSecondValue(_target->getSecondValue() + node->getSecondValue());
  const MonitorTimeValues* source = node->getMonitorTimeValues();
  if (source != nullptr) {
    const long long oldId = source->getAnnotationId();
    if (oldId != 0) {
      long long newId = _target->getAnnotationId();
      if (newId == 0) {
        newId = AnnotationIdCounter::next(_session, _env);
        _target->setAnnotationId(newId);
        // Read back, so that the pair holds the id as the node stores it.
        newId = _target->getAnnotationId();
      }
      _pairs.push_back(AnnotationIdPair{oldId, newId});
    }
    _target->ensureMonitorTimeValues()->add(source);
  }
  return true;
}

void CSTExceptionalMergeVisitor::postVisit(CallStackTree* node) {
  // The start node mapped onto the target without a step down, so leaving it must not climb.
  if (!isMapped(node) || node == _start) return;
  _target = _target->getParent();
}


#include "shared/CSTMethodGraphVistor.h"

#include "shared/CallStackTree.h"

bool CSTMethodGraphVistor::preVisit(CallStackTree* node) {
  CallStackTree* parent = node->getParent();
  if (parent != nullptr) addEdge(node, parent);
  if (node->getMethodDesc() != nullptr) addMethod(node, parent);
  return true;
}

void CSTMethodGraphVistor::addEdge(CallStackTree* node, CallStackTree* parent) {
  MethodDesc* callee = node->getMethodDesc();
  MethodDesc* caller = parent->getMethodDesc();
  _key.setMethodDescs(caller, callee);
  MethodGraphEdge* edge = _edges->get(&_key);
  if (edge == nullptr) {
    edge = new MethodGraphEdge(caller, callee);
    _edges->put(edge, edge);
  }
  long long time = node->getValue();
  unsigned int count = node->getSecondValue();
  // The same pair further up the path already carries this call's time.
  for (CallStackTree* a = parent; a->getParent() != nullptr; a = a->getParent()) {
    if (a->getMethodDesc() == callee && a->getParent()->getMethodDesc() == caller) {
      time = 0;
      if (_countOutermostOnly) count = 0;
      break;
    }
  }
  edge->addCalls(count, time);
}

void CSTMethodGraphVistor::addMethod(CallStackTree* node, CallStackTree* parent) {
  MethodDesc* method = node->getMethodDesc();
  MethodGraphNodeData* data = _methods->get(method);
  if (data == nullptr) {
    data = new MethodGraphNodeData();
    data->method = method;
    _methods->put(method, data);
  }
  data->selfTime += node->getValue() - node->getChildrenValue(false);
  long long time = node->getValue();
  unsigned int count = node->getSecondValue();
  for (CallStackTree* a = parent; a != nullptr; a = a->getParent()) {
    if (a->getMethodDesc() != method) continue;
    time = 0;
    if (_countOutermostOnly) count = 0;
    break;  // further occurrences change nothing more
  }
  data->totalTime += time;
  data->count += count;
}

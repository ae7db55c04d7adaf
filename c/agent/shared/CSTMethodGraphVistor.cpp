#include "shared/CSTMethodGraphVistor.h"

#include "shared/CallStackTree.h"

bool CSTMethodGraphVistor::preVisit(CallStackTree* node) {
  CallStackTree* parent = node->getParent();
  MethodDesc* method = node->getMethodDesc();
  // One walk up the path serves both questions: does the node's method lie
  // above it (its time is already in the outer call's), and does the
  // caller-to-callee pair (the edge's time is already in the outer pair's)?
  bool methodAbove = false;
  bool edgeAbove = false;
  if (parent != nullptr) {
    MethodDesc* caller = parent->getMethodDesc();
    for (CallStackTree* a = parent; a != nullptr; a = a->getParent()) {
      if (a->getMethodDesc() != method) continue;
      methodAbove = true;
      CallStackTree* b = a->getParent();
      if (b != nullptr && b->getMethodDesc() == caller) {
        edgeAbove = true;
        break;
      }
    }
    MethodGraphNodeData* callerData = _path.empty() ? nullptr : _path.back();
    addEdge(node, parent, callerData, edgeAbove);
    if (callerData != nullptr) callerData->selfTime -= node->getValue();
  }
  _path.push_back(method != nullptr ? addMethod(node, parent, methodAbove) : nullptr);
  return true;
}

void CSTMethodGraphVistor::addEdge(CallStackTree* node, CallStackTree* parent, MethodGraphNodeData* callerData,
                                   bool above) {
  MethodDesc* callee = node->getMethodDesc();
  MethodDesc* caller = parent->getMethodDesc();
  // Every edge out of a method is made through a node below one of the
  // method's nodes, so its record knows them all while it has room: a
  // callee missing there has no edge yet.
  MethodGraphEdge* edge = nullptr;
  bool mayExist = true;
  if (callerData != nullptr) {
    for (int i = 0; i < callerData->knownCallees && edge == nullptr; i++) {
      if (callerData->callees[i]->getTo() == callee) edge = callerData->callees[i];
    }
    mayExist = callerData->knownCallees == MethodGraphNodeData::kKnownCallees;
  }
  if (edge == nullptr && mayExist) {
    _key.setMethodDescs(caller, callee);
    edge = _edges->get(&_key);
  }
  if (edge == nullptr) {
    edge = _edgeRecords.next();
    *edge = MethodGraphEdge(caller, callee);
    _edges->put(edge, edge);
    if (callerData != nullptr && callerData->knownCallees < MethodGraphNodeData::kKnownCallees) {
      callerData->callees[callerData->knownCallees++] = edge;
    }
  }
  long long time = node->getValue();
  unsigned int count = node->getSecondValue();
  if (above) {
    time = 0;
    if (_countOutermostOnly) count = 0;
  }
  edge->addCalls(count, time);
}

MethodGraphNodeData* CSTMethodGraphVistor::addMethod(CallStackTree* node, CallStackTree* parent, bool above) {
  MethodDesc* method = node->getMethodDesc();
  MethodGraphNodeData* data = _methods->get(method);
  if (data == nullptr) {
    data = _methodRecords.next();
    data->method = method;
    _methods->put(method, data);
  }
  data->selfTime += node->getValue();  // the children's times come off as they are visited
  long long time = node->getValue();
  unsigned int count = node->getSecondValue();
  if (parent != nullptr && above) {
    time = 0;
    if (_countOutermostOnly) count = 0;
  }
  data->totalTime += time;
  data->count += count;
  return data;
}

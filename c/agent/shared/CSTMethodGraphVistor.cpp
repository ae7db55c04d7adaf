#include "shared/CSTMethodGraphVistor.h"

#include "shared/CallStackTree.h"

bool CSTMethodGraphVistor::preVisit(CallStackTree* node) {
  CallStackTree* parent = node->getParent();
  MethodDesc* method = node->getMethodDesc();
  MethodGraphWalkEdge* edge = nullptr;
  if (parent != nullptr) {
    MethodGraphNodeData* callerData = _path.empty() ? nullptr : _path.back().method;
    edge = findEdge(node, parent, callerData);
    // The pair lies further up when a node above is a call along the same
    // edge: its time is already in the outer pair's.
    addCalls(edge, node, edge->onPath > 0);
    ++edge->onPath;
    if (callerData != nullptr) callerData->selfTime -= node->getValue();
  }
  MethodGraphNodeData* data = nullptr;
  if (method != nullptr) {
    if (edge != nullptr && edge->calleeData != nullptr) {
      data = edge->calleeData;
    } else {
      data = findMethod(method);
      if (edge != nullptr) edge->calleeData = data;
    }
    // The method lies further up when a node above has it: its time is
    // already in the outer call's.
    addFigures(data, node, parent != nullptr && data->onPath > 0);
    ++data->onPath;
  }
  _path.push_back(PathEntry{data, edge});
  return true;
}

void CSTMethodGraphVistor::postVisit(CallStackTree*) {
  const PathEntry& entry = _path.back();
  if (entry.method != nullptr) --entry.method->onPath;
  if (entry.edge != nullptr) --entry.edge->onPath;
  _path.pop_back();
}

MethodGraphWalkEdge* CSTMethodGraphVistor::findEdge(CallStackTree* node, CallStackTree* parent,
                                                    MethodGraphNodeData* callerData) {
  MethodDesc* callee = node->getMethodDesc();
  MethodDesc* caller = parent->getMethodDesc();
  // Every edge out of a method is made through a node below one of the
  // method's nodes, so its record knows them all while it has room: a
  // callee missing there has no edge yet.
  MethodGraphWalkEdge* edge = nullptr;
  bool mayExist = true;
  if (callerData != nullptr) {
    for (int i = 0; i < callerData->knownCallees; i++) {
      if (callerData->calleeMethods[i] == callee) {
        edge = callerData->callees[i];
        break;
      }
    }
    mayExist = callerData->knownCallees == MethodGraphNodeData::kKnownCallees;
  }
  if (edge == nullptr && mayExist) {
    _key.setMethodDescs(caller, callee);
    // Every edge of the map is one the walk made.
    edge = static_cast<MethodGraphWalkEdge*>(_edges->get(&_key));
  }
  if (edge == nullptr) {
    edge = _edgeRecords.next();
    *edge = MethodGraphWalkEdge(caller, callee);
    _edges->put(edge, edge);
    if (callerData != nullptr && callerData->knownCallees < MethodGraphNodeData::kKnownCallees) {
      callerData->calleeMethods[callerData->knownCallees] = callee;
      callerData->callees[callerData->knownCallees++] = edge;
    }
  }
  return edge;
}

void CSTMethodGraphVistor::addCalls(MethodGraphWalkEdge* edge, CallStackTree* node, bool above) {
  long long time = node->getValue();
  unsigned int count = node->getSecondValue();
  if (above) {
    time = 0;
    if (_countOutermostOnly) count = 0;
  }
  edge->addCalls(count, time);
}

MethodGraphNodeData* CSTMethodGraphVistor::findMethod(MethodDesc* method) {
  MethodGraphNodeData* data = _methods->get(method);
  if (data == nullptr) {
    data = _methodRecords.next();
    data->method = method;
    _methods->put(method, data);
  }
  return data;
}

void CSTMethodGraphVistor::addFigures(MethodGraphNodeData* data, CallStackTree* node, bool above) {
  data->selfTime += node->getValue();  // the children's times come off as they are visited
  long long time = node->getValue();
  unsigned int count = node->getSecondValue();
  if (above) {
    time = 0;
    if (_countOutermostOnly) count = 0;
  }
  data->totalTime += time;
  data->count += count;
}

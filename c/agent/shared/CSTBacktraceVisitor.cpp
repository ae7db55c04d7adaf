/*
 * Turns the parent chain of each node of the wanted method into a downward path below the
 * backtrace root, adding the node's self time and calls to each step. Paths that begin with the
 * same callers share nodes, since getOrAddChild looks up method and line. Call initialize before
 * the walk and setOriginMap after it, because initialize drops the map.
 */
#include "shared/CSTBacktraceVisitor.h"

#include "shared/CallStackTree.h"
#include "shared/Hotspot.h"
#include "shared/MethodDesc.h"

CSTBacktraceVisitor::CSTBacktraceVisitor()
    : _origins(nullptr),
      _root(nullptr),
      _nodePool(nullptr),
      _method(nullptr),
      _subtractChildCalls(false),
      _filtered(false),
      _subtractChildValue(false) {}

void CSTBacktraceVisitor::initialize(CallStackTree* backtraceRoot, InstancePool<CallStackTree>* nodePool,
                                     MethodDesc* method, bool subtractChildCalls, bool filtered,
                                     bool subtractChildValue) {
  _root = backtraceRoot;
  _nodePool = nodePool;
  _method = method;
  _subtractChildCalls = subtractChildCalls;
  _filtered = filtered;
  _subtractChildValue = subtractChildValue;
  _origins = nullptr;
}

bool CSTBacktraceVisitor::preVisit(CallStackTree* node) {
  MethodDesc* method = node->getMethodDesc();
  if (method != _method) return true;
  if (_filtered && node->isFilteredBelowFirstLevel()) return true;
  CallStackTree* parent = node->getParent();
  if (parent == nullptr) return true;
  const long long time = Hotspot::selfTime(node, _subtractChildValue, _filtered);
  const unsigned int calls = Hotspot::selfCalls(node, _subtractChildCalls, _filtered);
  CallStackTree* target = _root;
  // For root > A > B > M, visiting M adds B below the backtrace root and A below B, then stops at
  // the root's null method.
  for (CallStackTree* caller = parent; caller != nullptr; caller = caller->getParent()) {
    // The source root counts only as the direct caller of a first-level node.
    if (caller != parent && caller->getMethodDesc() == nullptr) break;
    target = target->getOrAddChild(caller->getMethodDesc(), caller->getLineNumber(), _nodePool);
    target->setValue(target->getValue() + time);
    target->setSecondValue(target->getSecondValue() + calls);
    if (_origins != nullptr) {
      // One source node enters the list of each backtrace node on its path.
      std::vector<CallStackTree*>* list = _origins->get(target);
      if (list == nullptr) {
        list = new std::vector<CallStackTree*>();
        _origins->put(target, list);
      }
      list->push_back(node);
    }
  }
  return true;
}

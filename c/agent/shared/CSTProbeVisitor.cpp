/*
 * Copies the path of a requested node into the call-site tree from the top down, reusing nodes
 * already there, and appends the node's id to the list of the last one.
 */
#include "shared/CSTProbeVisitor.h"

bool CSTProbeVisitor::preVisit(CallStackTree* node) {
  const long long id = node->getAnnotationId();
  if (id == 0 || _ids->count(static_cast<int>(id)) == 0) return true;
  _path.clear();
  // The root stays out of the path because _callSites takes its place.
  for (CallStackTree* at = node; at != nullptr && at->getParent() != nullptr; at = at->getParent()) {
    _path.push_back(at);
  }
  CallStackTree* site = _callSites;
  for (auto it = _path.rbegin(); it != _path.rend(); ++it) {
    CallStackTree* child = site->getChild((*it)->getMethodDesc(), (*it)->getLineNumber());
    if (child == nullptr) {
      child = site->addChild((*it)->getMethodDesc(), (*it)->getLineNumber(), _pool);
      child->setValue(1);
    }
    site = child;
  }
  std::vector<long long>* ids = _idMap->get(site);
  if (ids == nullptr) {
    ids = new std::vector<long long>();
    _idMap->put(site, ids);
  }
  ids->push_back(id);
  return true;
}

/*
 * Writes one record for each pair of probe node and matching prefix. preVisit picks the node,
 * buildChain copies its path from the root into temporary nodes, and writeSite sends the copy,
 * merging it first when the level is not the method level. The walked tree itself is only read.
 */
#include "shared/CSTGetExecutionSitesVistor.h"

#include <string.h>

#include "shared/CSTMergeVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/DataWriter.h"
#include "shared/MethodDesc.h"
#include "shared/ThreadStateMode.h"

namespace {
// Every node of a chain is sent, those without time or count too.
const int SEND_ALL_THRESHOLD = -10;

CallStackTree* newRoot(InstancePool<CallStackTree>* pool) {
  CallStackTree* root = pool->getInstance();
  root->initialize(nullptr, nullptr, nullptr, 0);
  return root;
}
}  // namespace

bool CSTGetExecutionSitesVistor::isProbeNode(const CallStackTree* node) {
  const MethodDesc* method = node->getMethodDesc();
  // Must come first: the method is dereferenced right after.
  if (!CallStackTree::isRealMethod(method)) return false;
  const ClassData* classData = method->getClassData();
  return classData != nullptr && classData->kind == ClassData::KIND_ANNOTATION;
}

bool CSTGetExecutionSitesVistor::preVisit(CallStackTree* node) {
  if (!isProbeNode(node)) return true;
  const char* name = node->getMethodDesc()->getMethodName();
  if (name == nullptr) return true;
  for (const char* prefix : *_prefixes) {
    // Each prefix is tested, so a method "abcd" yields two sites for the prefixes "ab" and "abc".
    if (strncmp(name, prefix, strlen(prefix)) != 0) continue;
    CallStackTree* chain = buildChain(node);
    writeSite(prefix, chain);
    chain->freeAll(_pool);
  }
  return true;
}

// The caller must free the returned chain through the pool.
CallStackTree* CSTGetExecutionSitesVistor::buildChain(const CallStackTree* node) {
  _path.clear();
  const CallStackTree* treeRoot = node;
  for (const CallStackTree* at = node; at != nullptr; at = at->getParent()) {
    _path.push_back(at);
    treeRoot = at;
  }
  CallStackTree* root = newRoot(_pool);
  root->setValue(treeRoot->getValue());
  root->setSecondValue(treeRoot->getSecondValue());
  CallStackTree* parent = root;
  // _path runs from the node up to the root; the root itself is not repeated.
  for (size_t i = _path.size() - 1; i > 0; --i) {
    // For root > A > P, _path is P, A, root: i = 2 adds A and i = 1 adds P below it. If the node
    // is the root, the loop does not run.
    const CallStackTree* source = _path[i - 1];
    CallStackTree* child = parent->addChild(source->getMethodDesc(), source->getLineNumber(), _pool);
    child->setValue(source->getValue());
    child->setSecondValue(source->getSecondValue());
    parent = child;
  }
  return root;
}

void CSTGetExecutionSitesVistor::writeSite(const char* prefix, CallStackTree* chain) {
  _out->writeByte(1);
  _out->writeID(_thread);
  _out->writeString(prefix);
  if (_level == CSTMergeVisitor::LEVEL_METHOD) {
    chain->writeUpdate(_out, SEND_ALL_THRESHOLD, nullptr, 0, 0, CallStackTree::UNLIMITED_LEVELS, nullptr, false);
    return;
  }
  // The merged tree is a second temporary and is freed here; the chain stays with preVisit, which
  // frees it.
  CallStackTree* merged = newRoot(_pool);
  CSTMergeVisitor merge;
  // This sets the all-URLs flag from the session, so setAllUrls has to follow it.
  merge.initialize(_session, merged, _pool, _level, false, ThreadStateMode::RUNNABLE, nullptr, false, nullptr, false);
  // The probe node ends the chain, without callees: it must stay.
  merge.setAllUrls(true);
  merge.mergeTree(chain);
  merged->writeUpdate(_out, SEND_ALL_THRESHOLD, nullptr, 0, 0, CallStackTree::UNLIMITED_LEVELS, nullptr, false);
  merged->freeAll(_pool);
}

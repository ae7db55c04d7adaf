/*
 * Computes an exceptional method's ranking time from the node's own value, a visitor's sum over
 * its subtree, or both.
 */
#include "shared/ThreadHelper.h"

#include "shared/CSTCountMonitorTimeValuesVisitor.h"
#include "shared/CallStackTree.h"
#include "shared/ThreadStateMode.h"

long long ThreadHelper::getExceptionalTime(CallStackTree* node, int timeType) {
  // Returns early because runnable time needs no traversal.
  if (timeType == ThreadStateMode::RUNNABLE) return node->getValue();
  CSTCountMonitorTimeValuesVisitor counter(timeType);
  node->depthFirstTraversal(&counter);
  if (timeType == ThreadStateMode::ALL_STATES) return node->getValue() + counter.getSum();
  return counter.getSum();
}

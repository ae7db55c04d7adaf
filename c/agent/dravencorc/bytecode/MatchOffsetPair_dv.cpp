/*
 * Supplies pooled match and offset pairs; getInstance sets both values, so nothing of a recycled
 * pair's former case survives.
 */
#include "dravencorc/bytecode/MatchOffsetPair_dv.h"

#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

dv_helper::InstancePool<MatchOffsetPair>* MatchOffsetPair::instancePool = nullptr;

MatchOffsetPair* MatchOffsetPair::getInstance(int match, int offset) {
  MatchOffsetPair* pair = takeInstance(instancePool);
  pair->initInstance(match, offset);
  return pair;
}

}  // namespace dravencor

/*
 * Finds an old pc by binary search and follows one of two index arrays to its new pc.
 */
#include "dravencorc/bytecode/PcMap_dv.h"

namespace dravencor {

int PcMap::findOld(long long pc) const {
  int low = 0;
  int high = oldCount;  // first index whose pc is above the one wanted
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (oldPcs[middle] <= pc) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // low is now the number of old pcs not above pc, so the entry before it is the only candidate,
  // and the last one among duplicates.
  return low > 0 && oldPcs[low - 1] == pc ? low - 1 : -1;
}

int PcMap::newTargetPc(long long pc) const {
  int k = findOld(pc);
  return k < 0 ? -1 : newPcs[indexMap[k]];
}

int PcMap::newInstructionPc(long long pc) const {
  int k = findOld(pc);
  return k < 0 ? -1 : newPcs[placedIndex[k]];
}

}  // namespace dravencor

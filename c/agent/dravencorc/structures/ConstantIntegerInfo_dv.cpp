/*
 * Defines the pool of Integer constants and hands out initialized instances.
 */
#include "dravencorc/structures/ConstantIntegerInfo_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantIntegerInfo)

ConstantIntegerInfo* ConstantIntegerInfo::getInstance() { return takeInitializedInstance(instancePool); }

}  // namespace dravencor

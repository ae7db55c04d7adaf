/*
 * Defines the pool of Float constants and hands out initialized instances.
 */
#include "dravencorc/structures/ConstantFloatInfo_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantFloatInfo)

ConstantFloatInfo* ConstantFloatInfo::getInstance() { return takeInitializedInstance(instancePool); }

}  // namespace dravencor

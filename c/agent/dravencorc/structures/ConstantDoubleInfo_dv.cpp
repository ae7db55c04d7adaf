/*
 * Defines the pool of Double constants and hands out initialized instances.
 */
#include "dravencorc/structures/ConstantDoubleInfo_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantDoubleInfo)

ConstantDoubleInfo* ConstantDoubleInfo::getInstance() { return takeInitializedInstance(instancePool); }

}  // namespace dravencor

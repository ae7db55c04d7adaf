/*
 * Defines the pool of Long constants and hands out initialized instances.
 */
#include "dravencorc/structures/ConstantLongInfo_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantLongInfo)

ConstantLongInfo* ConstantLongInfo::getInstance() { return takeInitializedInstance(instancePool); }

}  // namespace dravencor

/*
 * Defines the pool of method reference entries and hands out initialized instances.
 */
#include "dravencorc/structures/ConstantMethodrefInfo_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantMethodrefInfo)

ConstantMethodrefInfo* ConstantMethodrefInfo::getInstance() { return takeInitializedInstance(instancePool); }

}  // namespace dravencor

/*
 * Defines the pool of interface method reference entries and hands out initialized instances.
 */
#include "dravencorc/structures/ConstantInterfaceMethodrefInfo_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantInterfaceMethodrefInfo)

ConstantInterfaceMethodrefInfo* ConstantInterfaceMethodrefInfo::getInstance() { return takeInitializedInstance(instancePool); }

}  // namespace dravencor

/*
 * Defines the pool of field reference entries and hands out initialized instances.
 */
#include "dravencorc/structures/ConstantFieldrefInfo_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantFieldrefInfo)

ConstantFieldrefInfo* ConstantFieldrefInfo::getInstance() { return takeInitializedInstance(instancePool); }

}  // namespace dravencor

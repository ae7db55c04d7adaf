/*
 * Pools method type entries and logs them; the index they print is held by the base class,
 * ConstantUtf8Index.
 */
#include "dravencorc/structures/ConstantMethodTypeInfo_dv.h"

#include "dravencorc/io/Log_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantMethodTypeInfo)

ConstantMethodTypeInfo* ConstantMethodTypeInfo::getInstance() {
  return takeInitializedInstance(instancePool);
}

void ConstantMethodTypeInfo::debug(const char* prefix) {
  Log::debug("%s %s with index %d", prefix, getTagVerbose(), utf8Index);
}

}  // namespace dravencor

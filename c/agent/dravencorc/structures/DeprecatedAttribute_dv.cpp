#include "dravencorc/structures/DeprecatedAttribute_dv.h"

#include "dravencorc/io/Log_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(DeprecatedAttribute)

const char* const DeprecatedAttribute::ATTRIBUTE_NAME = "Deprecated";

DeprecatedAttribute* DeprecatedAttribute::getInstance() { return takeInitializedInstance(instancePool); }

void DeprecatedAttribute::debug(const char* prefix) { Log::debug("%s Deprecated attribute", prefix); }

}  // namespace dravencor

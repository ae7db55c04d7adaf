#include "dravencorc/structures/SyntheticAttribute_dv.h"

#include "dravencorc/io/Log_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(SyntheticAttribute)

const char* const SyntheticAttribute::ATTRIBUTE_NAME = "Synthetic";

SyntheticAttribute* SyntheticAttribute::getInstance() { return takeInitializedInstance(instancePool); }

void SyntheticAttribute::debug(const char* prefix) { Log::debug("%s Synthetic attribute", prefix); }

}  // namespace dravencor

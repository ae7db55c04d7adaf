/*
 * Supplies the name, pool and debug line of the type table; reading, writing and freeing come from
 * LocalVariableTableAttribute.
 */
#include "dravencorc/structures/LocalVariableTypeTableAttribute_dv.h"

#include "dravencorc/io/Log_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(LocalVariableTypeTableAttribute)

const char* const LocalVariableTypeTableAttribute::ATTRIBUTE_NAME = "LocalVariableTypeTable";

// Hides the base class's getInstance(), so that instances come from this class's own pool.
LocalVariableTypeTableAttribute* LocalVariableTypeTableAttribute::getInstance() {
  return takeInitializedInstance(instancePool);
}

void LocalVariableTypeTableAttribute::debug(const char* prefix) {
  Log::debug("%s LocalVariableTypeTable attribute with %d entries", prefix,
             static_cast<int>(localVariableTable.size()));
}

}  // namespace dravencor

/*
 * Defines just the run-time type and the name, as MarkerAttribute holds the pool.
 */
#include "dravencorc/structures/SyntheticAttribute_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(SyntheticAttribute)

const char* const SyntheticAttribute::ATTRIBUTE_NAME = "Synthetic";

}  // namespace dravencor

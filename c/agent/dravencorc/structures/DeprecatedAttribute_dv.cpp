/*
 * Supplies the runtime type and attribute name; MarkerAttribute provides the rest.
 */
#include "dravencorc/structures/DeprecatedAttribute_dv.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(DeprecatedAttribute)

const char* const DeprecatedAttribute::ATTRIBUTE_NAME = "Deprecated";

}  // namespace dravencor

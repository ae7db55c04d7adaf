/*
 * Defines the type name that the structures' instanceOf chain tests at this base.
 */
#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

const char* const AbstractStructure::CLASS_NAME = "AbstractStructure";

}  // namespace dravencor

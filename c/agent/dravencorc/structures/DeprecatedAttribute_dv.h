#ifndef DRAVENCOR_STRUCTURES_DEPRECATEDATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_DEPRECATEDATTRIBUTE_DV_H

#include "dravencorc/structures/MarkerAttribute_dv.h"

namespace dravencor {

// A marker without body: the member or class is deprecated.
class DeprecatedAttribute : public MarkerAttribute<DeprecatedAttribute> {
  DV_RUNTIME_TYPE(AttributeInfo)

 public:
  static const char* const ATTRIBUTE_NAME;  // "Deprecated"
};

}  // namespace dravencor

#endif

#ifndef DRAVENCOR_STRUCTURES_SYNTHETICATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_SYNTHETICATTRIBUTE_DV_H

#include "dravencorc/structures/MarkerAttribute_dv.h"

namespace dravencor {

// A marker without body: the member or class is compiler-made.
class SyntheticAttribute : public MarkerAttribute<SyntheticAttribute> {
  DV_RUNTIME_TYPE(AttributeInfo)

 public:
  static const char* const ATTRIBUTE_NAME;  // "Synthetic"
};

}  // namespace dravencor

#endif

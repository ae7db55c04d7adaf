#ifndef DRAVENCOR_STRUCTURES_LOCALVARIABLETYPETABLEATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_LOCALVARIABLETYPETABLEATTRIBUTE_DV_H

#include "dravencorc/structures/LocalVariableTableAttribute_dv.h"

namespace dravencor {

// The generic signatures of local variables: the LocalVariableTable format,
// each entry's descriptor index naming a signature. It shares that class's
// decoder; findAttribute() tells the two apart by their own class names.
class LocalVariableTypeTableAttribute : public LocalVariableTableAttribute {
  DV_RUNTIME_TYPE(LocalVariableTableAttribute)
  DV_POOLED(LocalVariableTypeTableAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "LocalVariableTypeTable"
  static LocalVariableTypeTableAttribute* getInstance();
  void initInstance() { LocalVariableTableAttribute::initInstance(); }

  void debug(const char* prefix) override;
};

}  // namespace dravencor

#endif

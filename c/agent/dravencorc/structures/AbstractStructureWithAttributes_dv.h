#ifndef DRAVENCOR_STRUCTURES_ABSTRACTSTRUCTUREWITHATTRIBUTES_DV_H
#define DRAVENCOR_STRUCTURES_ABSTRACTSTRUCTUREWITHATTRIBUTES_DV_H

#include <vector>

#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

class AttributeInfo;

// A structure that carries an attribute list (the class file, its members,
// the Code attribute). The list owns its attributes and never holds a null
// slot once read: a failing attribute ends the read before it is stored.
class AbstractStructureWithAttributes : public AbstractStructure {
  DV_RUNTIME_TYPE(AbstractStructure)

 public:
  ~AbstractStructureWithAttributes() override;
  void initInstance();

  // Replaces the list with a u2 count of attributes read from the input.
  virtual void readAttributes(DataInput* in);
  virtual void writeAttributes(DataOutput* out);

  // The list itself, in class-file order; callers append and edit in place.
  std::vector<AttributeInfo*>& getAttributes() { return attributes; }
  // Sum of the attribute bodies' lengths, without their 6-byte headers.
  int getTotalAttributesLength();
  // The first attribute whose tiClassName() is className, or null.
  AttributeInfo* findAttribute(const char* className);
  // The first attribute whose name entry holds exactly the bytes of name.
  AttributeInfo* findAttributeByName(const char* name);
  // Frees every attribute with that name; the others keep their order.
  void removeAttributeWithName(const char* name);
  void deleteAttributes();

 protected:
  std::vector<AttributeInfo*> attributes;
};

}  // namespace dravencor

#endif

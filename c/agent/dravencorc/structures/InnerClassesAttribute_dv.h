/*
 * Keeps the entries of an InnerClasses attribute as a u2-counted table. The length it reports
 * follows from the vector's current size, so entries added or removed through getClasses() count
 * at once.
 */
#ifndef DRAVENCOR_STRUCTURES_INNERCLASSESATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_INNERCLASSESATTRIBUTE_DV_H

#include <vector>

#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/InnerClassesEntry_dv.h"

namespace dravencor {

// The nested classes a class refers to. Owns its entries.
class InnerClassesAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(InnerClassesAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "InnerClasses"
  static InnerClassesAttribute* getInstance();
  ~InnerClassesAttribute() override;
  void initInstance();

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  // A u2 count, then four u2 values per entry: three entries give 2 + 8 * 3 = 26 bytes.
  int getAttributeLength() override { return 2 + 8 * static_cast<int>(classes.size()); }
  void debug(const char* prefix);

  std::vector<InnerClassesEntry*>& getClasses() { return classes; }
  void deleteClasses();

 private:
  std::vector<InnerClassesEntry*> classes;
};

}  // namespace dravencor

#endif

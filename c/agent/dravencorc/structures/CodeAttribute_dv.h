#ifndef DRAVENCOR_STRUCTURES_CODEATTRIBUTE_DV_H
#define DRAVENCOR_STRUCTURES_CODEATTRIBUTE_DV_H

#include <vector>

#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/ExceptionTableEntry_dv.h"

namespace dravencor {

// A method's code: stack and local sizes, the bytecode, the exception table
// and nested attributes (line numbers, local variables, the StackMapTable
// kept raw, and others). The bytecode points into the class bytes after
// reading and is owned once replaced with setCode.
//
// Read from class bytes, it satisfies: 0 < code length <= 65535, every
// handler range and handler and every line-number and local-variable range
// lie inside the code.
class CodeAttribute : public AttributeInfo {
  DV_RUNTIME_TYPE(AttributeInfo)
  DV_POOLED(CodeAttribute)

 public:
  static const char* const ATTRIBUTE_NAME;  // "Code"
  static const int MAX_CODE_LENGTH = 65535;  // bytes
  static CodeAttribute* getInstance();

  CodeAttribute();
  ~CodeAttribute() override;
  void initInstance();

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  int getAttributeLength() override;
  void debug(const char* prefix);

  int getMaxStack() const { return maxStack; }
  void setMaxStack(int value) { maxStack = value; }
  int getMaxLocals() const { return maxLocals; }
  void setMaxLocals(int value) { maxLocals = value; }
  // The code length; stores the code pointer through code when not null.
  int getCode(char** code) const;
  // Adopts new bytecode (allocated with new[]), freeing code owned before.
  void setCode(char* bytes, int length);
  std::vector<ExceptionTableEntry*>& getExceptionTable() { return exceptionTable; }
  void deleteAll();

 private:
  void readExceptionTable(DataInput* in);
  void writeExceptionTable(DataOutput* out);
  bool checkCodeRanges();

  int maxStack;
  int maxLocals;
  char* code;
  int codeLength;
  bool ownsCode;
  std::vector<ExceptionTableEntry*> exceptionTable;
};

}  // namespace dravencor

#endif

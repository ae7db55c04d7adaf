#ifndef TESTS_CLASSFILE_BYTECODEFIXTURE_H
#define TESTS_CLASSFILE_BYTECODEFIXTURE_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ClassBuilder.h"
#include "dravencorc/bytecode/BytecodePools_dv.h"

namespace dravencor {
class AttributeInfo;
class ClassFile;
class CodeAttribute;
class MethodInfo;
}  // namespace dravencor

// Shared steps of the bytecode tests: code bytes to instruction lists and
// back, and a class of one method whose Code attribute carries exactly the
// tables a case needs.
namespace bytecodefixture {

typedef std::vector<unsigned char> ByteVector;

// The decoded list (null when undecodable), optionally with the placeholder.
dravencor::InstructionVector* decode(const ByteVector& code, bool placeholder = false);
ByteVector encode(dravencor::InstructionVector* list);
// The offsets of the list's instructions.
std::vector<int> offsets(dravencor::InstructionVector* list);

// A short list from instructionVectorPool.
dravencor::InstructionVector* instructions(std::initializer_list<dravencor::AbstractInstruction*> items);
// n nops.
dravencor::InstructionVector* nops(int n);
// An insertion list from codeInsertionVectorPool.
dravencor::CodeInsertionVector* insertions(std::initializer_list<dravencor::CodeInsertion*> items);

struct MethodLayout {
  int majorVersion = 52;
  int accessFlags = 0x0009;  // public static
  std::string className = "a/B";
  std::string name = "m";
  std::string descriptor = "()V";
  ByteVector code;
  std::vector<std::vector<int>> exceptionTable;  // start, end, handler, catch type
  std::vector<std::pair<int, int>> lines;        // start pc, line
  std::vector<std::pair<int, int>> locals;       // start pc, length
  bool withStackMap = false;
  ByteVector stackMap;  // the StackMapTable body
};

// The class of one method built from a layout and read whole.
class LoadedMethod {
 public:
  explicit LoadedMethod(const MethodLayout& layout);
  ~LoadedMethod();
  LoadedMethod(const LoadedMethod&) = delete;
  LoadedMethod& operator=(const LoadedMethod&) = delete;

  dravencor::ClassFile* cf;
  dravencor::MethodInfo* method;
  dravencor::CodeAttribute* code;

  ByteVector codeBytes() const;
  dravencor::InstructionVector* decodeCode(bool placeholder = false) const;
  // The StackMapTable's current body; hasStackMap tells an empty body from none.
  bool hasStackMap() const;
  ByteVector stackMapBody() const;
  std::vector<std::vector<int>> exceptionTable() const;
  std::vector<std::pair<int, int>> lines() const;
  std::vector<std::pair<int, int>> locals() const;

 private:
  ByteVector bytes;  // outlives cf, which points into it
};

}  // namespace bytecodefixture

#endif

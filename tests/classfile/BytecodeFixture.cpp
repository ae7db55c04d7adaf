/*
 * Turns code bytes into pooled instruction lists and back, and builds one-method classes in memory
 * for the tests to alter. LoadedMethod assembles the class from a layout, reads it and keeps both
 * the bytes and the parsed structures. Its accessors read the current state, so calling them after
 * a rewrite shows the rewritten code and tables. They answer plain vectors in the shape of the
 * layout, ready to be compared with literals.
 */
#include "BytecodeFixture.h"

#include "Fixtures.h"
#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/bytecode/CodeInsertion_dv.h"
#include "dravencorc/bytecode/OpcodesUtil_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/ByteCodeWriter_dv.h"
#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/LineNumberTableAttribute_dv.h"
#include "dravencorc/structures/LocalVariableTableAttribute_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

using namespace dravencor;
using classbuilder::Bytes;
using classbuilder::ClassBuilder;

namespace bytecodefixture {

// Callers also pass temporaries, as decodeCode does, so the decoded instructions must not depend
// on these bytes afterwards. The const_cast is there because the reader takes a plain char*.
InstructionVector* decode(const ByteVector& code, bool placeholder) {
  char* bytes = reinterpret_cast<char*>(const_cast<unsigned char*>(code.data()));
  int length = static_cast<int>(code.size());
  return placeholder ? ByteCodeReader::readByteCodeWithPlaceholder(bytes, length)
                     : ByteCodeReader::readByteCode(bytes, length);
}

// The writer allocates the array and leaves it to the caller, hence the copy and the delete[]. The
// list itself is not released.
ByteVector encode(InstructionVector* list) {
  char* out = nullptr;
  int length = ByteCodeWriter::writeByteCode(&out, list);
  ByteVector bytes(reinterpret_cast<unsigned char*>(out), reinterpret_cast<unsigned char*>(out) + length);
  delete[] out;
  return bytes;
}

std::vector<int> offsets(InstructionVector* list) {
  std::vector<int> result;
  for (AbstractInstruction* instruction : *list) result.push_back(instruction->getOffset());
  return result;
}

// The vector comes from instructionVectorPool, not from the longInstructionVectorPool to which
// decoded lists are returned.
InstructionVector* instructions(std::initializer_list<AbstractInstruction*> items) {
  InstructionVector* list = instructionVectorPool.getInstance();
  list->insert(list->end(), items.begin(), items.end());
  return list;
}

InstructionVector* nops(int n) {
  InstructionVector* list = instructionVectorPool.getInstance();
  // Each position gets its own getInstance call; with n at 0 or below the list stays empty.
  for (int i = 0; i < n; i++) list->push_back(SimpleInstruction::getInstance(OpcodesUtil::NOP));
  return list;
}

CodeInsertionVector* insertions(std::initializer_list<CodeInsertion*> items) {
  CodeInsertionVector* list = codeInsertionVectorPool.getInstance();
  list->insert(list->end(), items.begin(), items.end());
  return list;
}

LoadedMethod::LoadedMethod(const MethodLayout& layout) {
  ClassBuilder builder(layout.className);
  builder.majorVersion = layout.majorVersion;
  std::vector<Bytes> attributes;
  // A layout without lines gets no table at all, rather than one with no rows; the same goes for
  // locals.
  if (!layout.lines.empty()) {
    Bytes body;
    body.u2(static_cast<int>(layout.lines.size()));
    for (const std::pair<int, int>& line : layout.lines) body.u2(line.first).u2(line.second);
    attributes.push_back(builder.attribute("LineNumberTable", body));
  }
  if (!layout.locals.empty()) {
    Bytes body;
    body.u2(static_cast<int>(layout.locals.size()));
    int slot = 0;
    for (const std::pair<int, int>& local : layout.locals) {
      // All variables share the name v and the type I; only their ranges differ, and their slots
      // count up from 0.
      body.u2(local.first).u2(local.second).u2(builder.utf8("v")).u2(builder.utf8("I")).u2(slot++);
    }
    attributes.push_back(builder.attribute("LocalVariableTable", body));
  }
  // Decided by the flag and not by the size of the body, so that a table with an empty body can be
  // built too.
  if (layout.withStackMap) {
    Bytes body;
    body.data = layout.stackMap;
    attributes.push_back(builder.attribute("StackMapTable", body));
  }
  Bytes bytecode;
  bytecode.data = layout.code;
  // Max stack 4 and max locals 8 are the same for every layout.
  builder.addMethod(layout.accessFlags, layout.name, layout.descriptor,
                    {builder.code(4, 8, bytecode, layout.exceptionTable, attributes)});
  // Has to come after every call that may add a pool entry, since build writes the pool and its
  // count as they are then. The result goes into the member because the class file points into it.
  bytes = builder.build();
  cf = fixtures::readWhole(bytes);
  // After a failed read method and code are null, but cf is kept for the destructor to free. The
  // accessors need a non-null code.
  method = cf->getReadError() ? nullptr : cf->getMethods()[0];
  code = method != nullptr ? static_cast<CodeAttribute*>(method->findAttribute("CodeAttribute"))
                           : nullptr;
}

// Runs before the members are destroyed, so the bytes still exist while the class file is freed.
LoadedMethod::~LoadedMethod() { cf->freeInstance(); }

ByteVector LoadedMethod::codeBytes() const {
  char* bytes = nullptr;
  int length = code->getCode(&bytes);
  return ByteVector(bytes, bytes + length);
}

InstructionVector* LoadedMethod::decodeCode(bool placeholder) const {
  return decode(codeBytes(), placeholder);
}

bool LoadedMethod::hasStackMap() const { return code->findAttributeByName("StackMapTable") != nullptr; }

ByteVector LoadedMethod::stackMapBody() const {
  AttributeInfo* table = code->findAttributeByName("StackMapTable");
  if (table == nullptr) return ByteVector();
  // A body that was set later wins over the one in the class bytes, as it does when the attribute
  // is written.
  const char* body = table->getOwnedInfo() != nullptr ? table->getOwnedInfo() : table->getInfo();
  return ByteVector(body, body + table->getAttributeLength());
}

std::vector<std::vector<int>> LoadedMethod::exceptionTable() const {
  std::vector<std::vector<int>> rows;
  for (ExceptionTableEntry* entry : code->getExceptionTable()) {
    // The same column order as in the layout, so rows can be compared directly with those put in.
    rows.push_back({entry->getStartPc(), entry->getEndPc(), entry->getHandlerPc(), entry->getCatchType()});
  }
  return rows;
}

std::vector<std::pair<int, int>> LoadedMethod::lines() const {
  std::vector<std::pair<int, int>> result;
  // Found by its parsed type, whereas the StackMapTable is looked up by its class-file name. A
  // missing table and one without rows both give an empty result.
  AttributeInfo* table = code->findAttribute("LineNumberTableAttribute");
  if (table == nullptr) return result;
  for (LineNumberTableEntry* entry : static_cast<LineNumberTableAttribute*>(table)->getLineNumberTable()) {
    result.emplace_back(entry->getStartPc(), entry->getLineNumber());
  }
  return result;
}

std::vector<std::pair<int, int>> LoadedMethod::locals() const {
  std::vector<std::pair<int, int>> result;
  AttributeInfo* table = code->findAttribute("LocalVariableTableAttribute");
  if (table == nullptr) return result;
  for (LocalVariableTableEntry* entry :
       static_cast<LocalVariableTableAttribute*>(table)->getLocalVariableTable()) {
    // Name, type and slot are left out, as the layout does not set them either.
    result.emplace_back(entry->getStartPc(), entry->getLength());
  }
  return result;
}

}  // namespace bytecodefixture

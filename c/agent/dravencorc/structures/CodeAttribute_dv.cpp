/*
 * Parses, checks and writes a method's bytecode with its exception table and nested attributes.
 * After read, code points into the input's buffer, which must therefore outlive that use, until
 * setCode puts an owned array in its place; ownsCode tells the two cases apart wherever code is
 * freed. The range checks come last in read because they need the code length, the exception table
 * and the nested attributes together.
 */
#include "dravencorc/structures/CodeAttribute_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/LineNumberTableAttribute_dv.h"
#include "dravencorc/structures/LocalVariableTableAttribute_dv.h"
#include "dravencorc/structures/TableEntries_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(CodeAttribute)

const char* const CodeAttribute::ATTRIBUTE_NAME = "Code";

CodeAttribute* CodeAttribute::getInstance() { return takeInitializedInstance(instancePool); }

CodeAttribute::CodeAttribute()
    : maxStack(0), maxLocals(0), code(nullptr), codeLength(0), ownsCode(false) {}

CodeAttribute::~CodeAttribute() { deleteAll(); }

void CodeAttribute::deleteAll() {
  if (ownsCode) delete[] code;
  code = nullptr;
  ownsCode = false;
  freeTableEntries(exceptionTable);
}

void CodeAttribute::initInstance() {
  // On reuse, the table entries and owned code of the previous use must go before the fields below
  // are overwritten, or they would leak.
  if (initialized) deleteAll();
  maxStack = 0;
  maxLocals = 0;
  code = nullptr;
  codeLength = 0;
  ownsCode = false;
  AttributeInfo::initInstance();
}

void CodeAttribute::read(DataInput* in) {
  maxStack = in->readUnsignedShort();
  maxLocals = in->readUnsignedShort();
  codeLength = in->readInt();
  if (in->hasOverrun()) return;
  // The length is a u4 held in a signed int, so values above 2147483647 turn negative and fail the
  // first test. For example 0xFFFFFFFF is held as -1, and the cast in the message prints it as
  // 4294967295.
  if (codeLength <= 0 || codeLength > MAX_CODE_LENGTH || codeLength > in->remaining()) {
    classFile->failRead("invalid code length %u", static_cast<unsigned int>(codeLength));
    // Keeps getCode from reporting a length for code that was never set.
    codeLength = 0;
    return;
  }
  code = in->getCurrentPosition();
  in->skipBytes(codeLength);
  readExceptionTable(in);
  // The nested attributes start right after the exception table, so they can only be located if
  // that table was read in full.
  if (in->hasOverrun() || classFile->getReadError()) return;
  readAttributes(in);
  if (in->hasOverrun() || classFile->getReadError()) return;
  checkCodeRanges();
}

// Code insertion maps every pc of these tables through arrays sized by the
// code, so a pc outside the code is refused while reading.
bool CodeAttribute::checkCodeRanges() {
  for (ExceptionTableEntry* entry : exceptionTable) {
    if (!entry->liesWithin(codeLength)) {
      classFile->failRead("exception table range %d to %d, handler %d, outside code of length %d",
                          entry->getStartPc(), entry->getEndPc(), entry->getHandlerPc(), codeLength);
      return false;
    }
  }
  for (AttributeInfo* attribute : attributes) {
    // This test wants the exact class name, while instanceOf below also accepts types derived from
    // LocalVariableTableAttribute.
    if (sameName(attribute->tiClassName(), "LineNumberTableAttribute")) {
      for (LineNumberTableEntry* entry :
           static_cast<LineNumberTableAttribute*>(attribute)->getLineNumberTable()) {
        if (!entry->liesWithin(codeLength)) {
          classFile->failRead("line number entry at pc %d outside code of length %d",
                              entry->getStartPc(), codeLength);
          return false;
        }
      }
    } else if (attribute->instanceOf("LocalVariableTableAttribute")) {
      for (LocalVariableTableEntry* entry :
           static_cast<LocalVariableTableAttribute*>(attribute)->getLocalVariableTable()) {
        if (!entry->liesWithin(codeLength)) {
          classFile->failRead("local variable range %d+%d outside code of length %d",
                              entry->getStartPc(), entry->getLength(), codeLength);
          return false;
        }
      }
    }
  }
  return true;
}

void CodeAttribute::readExceptionTable(DataInput* in) {
  readTableEntries(in, classFile, exceptionTable);
}

void CodeAttribute::writeExceptionTable(DataOutput* out) { writeTableEntries(out, exceptionTable); }

void CodeAttribute::write(DataOutput* out) {
  writeHeader(out);
  out->writeShort(maxStack);
  out->writeShort(maxLocals);
  out->writeInt(codeLength);
  out->write(code, codeLength);
  writeExceptionTable(out);
  writeAttributes(out);
}

int CodeAttribute::getAttributeLength() {
  // The 12 bytes are max_stack (2), max_locals (2), code_length (4) and the two table counts (2
  // each). An exception entry takes four u2 values, and each nested attribute adds 6 bytes for its
  // own name index and length. With 10 bytes of code, one handler and one nested attribute of 6
  // content bytes this gives 12 + 10 + 8 + 6 + 6 = 42.
  return 12 + codeLength + 8 * static_cast<int>(exceptionTable.size()) +
         6 * static_cast<int>(attributes.size()) + getTotalAttributesLength();
}

int CodeAttribute::getCode(char** target) const {
  if (target != nullptr) *target = code;
  return codeLength;
}

// The old array is freed first, so bytes must not be the array already owned here. Stack and local
// sizes, the exception table and the nested tables keep their values; a caller that moves
// instructions has to adjust them itself.
void CodeAttribute::setCode(char* bytes, int length) {
  if (ownsCode) delete[] code;
  code = bytes;
  codeLength = length;
  ownsCode = true;
}

void CodeAttribute::debug(const char* prefix) {
  Log::debug("%s Code attribute with max_stack %d, max_locals %d, code_length %d", prefix,
             maxStack, maxLocals, codeLength);
}

}  // namespace dravencor

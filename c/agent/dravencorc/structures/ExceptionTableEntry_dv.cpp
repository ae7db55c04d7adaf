/*
 * Moves exception table entries between class bytes and four integers. Entries come from an
 * instance pool with old values in place, so one of the filling paths must run before an entry is
 * used. Bounds against the code are a separate step, liesWithin, because read does not know the
 * code length.
 */
#include "dravencorc/structures/ExceptionTableEntry_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ExceptionTableEntry)

ExceptionTableEntry* ExceptionTableEntry::getInstance(int startPc, int endPc, int handlerPc,
                                                      int catchType) {
  ExceptionTableEntry* entry = takeInstance(instancePool);
  entry->initInstance(startPc, endPc, handlerPc, catchType);
  return entry;
}

ExceptionTableEntry* ExceptionTableEntry::create(DataInput* in, ClassFile* cf) {
  ExceptionTableEntry* entry = getInstance();
  // read checks the catch type through the class file, so this must come first.
  entry->setClassFile(cf);
  entry->read(in);
  return entry;
}

void ExceptionTableEntry::initInstance(int start, int end, int handler, int type) {
  startPc = start;
  endPc = end;
  handlerPc = handler;
  catchType = type;
  AbstractStructure::initInstance();
}

void ExceptionTableEntry::read(DataInput* in) {
  // Takes all four u2 values in one step; if that yields null, they are read one at a time.
  if (const unsigned char* at = in->take(8)) {
    startPc = DataInput::u2At(at);
    endPc = DataInput::u2At(at + 2);
    handlerPc = DataInput::u2At(at + 4);
    catchType = DataInput::u2At(at + 6);
  } else {
    startPc = in->readUnsignedShort();
    endPc = in->readUnsignedShort();
    handlerPc = in->readUnsignedShort();
    catchType = in->readUnsignedShort();
  }
  // After an overrun the catch type may not come from the input, so it is not checked.
  if (!in->hasOverrun()) classFile->checkConstantIndex(catchType, "ConstantClassInfo", true);
}

void ExceptionTableEntry::write(DataOutput* out) {
  out->writeShort(startPc);
  out->writeShort(endPc);
  out->writeShort(handlerPc);
  out->writeShort(catchType);
}

bool ExceptionTableEntry::liesWithin(int codeLength) const {
  // The end is exclusive and the handler is not: with length 10, an end of 10 is accepted but a
  // handler at 10 is not. An empty range such as 4 to 4 is refused.
  return startPc < endPc && endPc <= codeLength && handlerPc < codeLength;
}

void ExceptionTableEntry::debug(const char* prefix) {
  Log::debug("%s exception table entry with start_pc %d, end_pc %d, handler_pc %d, catch_type %d",
             prefix, startPc, endPc, handlerPc, catchType);
}

}  // namespace dravencor

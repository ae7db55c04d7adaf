#ifndef DRAVENCOR_STRUCTURES_EXCEPTIONTABLEENTRY_DV_H
#define DRAVENCOR_STRUCTURES_EXCEPTIONTABLEENTRY_DV_H

#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

// One handler of a Code attribute's exception table. Entries from the pool
// are not initialised: read or the four-value getInstance sets every field.
class ExceptionTableEntry : public AbstractStructure {
  DV_RUNTIME_TYPE(AbstractStructure)
  DV_POOLED(ExceptionTableEntry)

 public:
  static ExceptionTableEntry* getInstance() { return takeInstance(instancePool); }
  static ExceptionTableEntry* getInstance(int startPc, int endPc, int handlerPc, int catchType);
  static ExceptionTableEntry* create(DataInput* in, ClassFile* cf);
  void initInstance(int startPc, int endPc, int handlerPc, int catchType);

  // The catch type must be 0 (any) or a Class entry.
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  void debug(const char* prefix);
  // Whether the protected range and the handler lie inside code of that length.
  bool liesWithin(int codeLength) const;

  int getStartPc() const { return startPc; }
  void setStartPc(int pc) { startPc = pc; }
  int getEndPc() const { return endPc; }
  void setEndPc(int pc) { endPc = pc; }
  int getHandlerPc() const { return handlerPc; }
  void setHandlerPc(int pc) { handlerPc = pc; }
  int getCatchType() const { return catchType; }
  void setCatchType(int index) { catchType = index; }

 private:
  int startPc;
  int endPc;
  int handlerPc;
  int catchType;
};

}  // namespace dravencor

#endif

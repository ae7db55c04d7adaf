#ifndef DRAVENCOR_STRUCTURES_LINENUMBERTABLEENTRY_DV_H
#define DRAVENCOR_STRUCTURES_LINENUMBERTABLEENTRY_DV_H

#include "dravencorc/structures/AbstractStructure_dv.h"

namespace dravencor {

// One entry of a LineNumberTable: the source line that starts at a pc.
// Entries from the pool are not initialised: read or the caller sets both.
class LineNumberTableEntry : public AbstractStructure {
  DV_RUNTIME_TYPE(AbstractStructure)
  DV_POOLED(LineNumberTableEntry)

 public:
  static LineNumberTableEntry* getInstance() { return takeInstance(instancePool); }
  static LineNumberTableEntry* create(DataInput* in, ClassFile* cf);

  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  void debug(const char* prefix);
  bool liesWithin(int codeLength) const { return startPc < codeLength; }

  int getStartPc() const { return startPc; }
  void setStartPc(int pc) { startPc = pc; }
  int getLineNumber() const { return lineNumber; }
  void setLineNumber(int line) { lineNumber = line; }

 private:
  int startPc;
  int lineNumber;
};

}  // namespace dravencor

#endif

#ifndef DRAVENCOR_BYTECODE_CODEINSERTIONHELPER_DV_H
#define DRAVENCOR_BYTECODE_CODEINSERTIONHELPER_DV_H

#include "dravencorc/bytecode/PcMap_dv.h"
#include "dravencorc/io/DataOutput_dv.h"

namespace dravencor {

class CodeAttribute;
class DataInput;
class MethodInfo;

// The int at a minus the int at b: the comparison for bsearch over pc arrays.
int compareInt(const void* a, const void* b);

// Stack-map frame maintenance for code insertion. The StackMapTable stays a
// raw attribute: its frames are re-encoded one by one for the new pcs, never
// parsed into objects. A frame whose delta no longer fits its one-byte form
// is widened to the extended form; no frame is ever narrowed.
//
// Building and installing are apart so that code insertion can refuse a
// method before anything is changed. The table is built in the shared
// scratch output `out`; calls must not overlap (the class-load path
// serialises all bytecode work).
class CodeInsertionHelper {
 public:
  static DataOutput out;

  enum FrameResult {
    FRAMES_NONE,          // no table, and none is needed
    FRAMES_BUILT,         // the new body is in out
    FRAMES_UNREWRITABLE,  // logged; nothing may be installed
  };

  // The new pc of old pc when it is an instruction's (binary search over
  // the old pcs), else old pc unchanged. oldPc must not be negative.
  static int getNewPc(const int* oldPcs, int oldCount, const int* newPcs, int newCount,
                      const int* indexMap, int mapLength, int oldPc);

  // Builds the code's new table into out: the entry frame first when given
  // (entryFrame >= 0: a same_frame at that new pc; dropped when the old
  // table has a frame at pc 0 already, which is kept there), the old frames
  // at their new pcs, and, when handlerPc >= 0, a full frame for a
  // catch-all handler there (locals from method's descriptor and flags,
  // stack one Throwable; method must not be null then). A table that cannot
  // be rewritten (an unknown frame or verification type, a frame not at an
  // instruction, a truncated body, a constant that cannot be added) is
  // logged on the standard error stream.
  static FrameResult buildStackMapTable(const PcMap& map, int handlerPc, CodeAttribute* code,
                                        MethodInfo* method, int entryFrame);
  // Makes what buildStackMapTable left in out the code's StackMapTable,
  // creating the attribute when the code has none. False when it cannot be
  // created (its name could not be added to the constant pool).
  static bool installStackMapTable(CodeAttribute* code);
  // Both steps: true when the table was rewritten or none is needed.
  static bool writeStackMapTable(const PcMap& map, int handlerPc, CodeAttribute* code,
                                 MethodInfo* method, int entryFrame);

  // Copies n verification types from in to out; an Uninitialized type gets
  // the new pc of its new instruction (that instruction itself, not code
  // inserted in front of it). False for an unknown tag, an Uninitialized
  // offset that is not an instruction's, or a truncated input.
  static bool copyVerificationTypes(DataOutput& out, DataInput& in, const PcMap& map, int n);

  // Gives the code a StackMapTable of exactly one frame, the byte frame,
  // replacing any table it had. False when the attribute cannot be created.
  static bool addObjectInitStackMapTable(CodeAttribute* code, int frame);
};

}  // namespace dravencor

#endif

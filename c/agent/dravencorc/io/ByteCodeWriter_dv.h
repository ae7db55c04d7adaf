#ifndef DRAVENCOR_IO_BYTECODEWRITER_DV_H
#define DRAVENCOR_IO_BYTECODEWRITER_DV_H

#include "dravencorc/bytecode/BytecodePools_dv.h"

namespace dravencor {

// Encodes an instruction list into a code array. The instructions' offsets
// are not consulted: the switch padding follows from the output position,
// so a list whose branch offsets were computed for this layout (code
// insertion does so) encodes to consistent code.
class ByteCodeWriter {
 public:
  // Stores a new array (new[]; normally handed to CodeAttribute::setCode,
  // which takes it over) in *out and answers its length. The list is not
  // changed. Not reentrant: a scratch buffer is shared.
  static int writeByteCode(char** out, InstructionVector* list);
};

}  // namespace dravencor

#endif

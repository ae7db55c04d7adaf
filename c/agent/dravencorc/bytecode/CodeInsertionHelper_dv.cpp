/*
 * Rewrites a method's StackMapTable after instructions have moved. buildStackMapTable walks the
 * raw table, turns each frame's delta into an old pc, maps that through the PcMap and encodes the
 * frame again into the shared output, with an entry frame in front and a handler frame behind when
 * asked for. installStackMapTable then copies the output into the attribute. Nothing may reset or
 * write that output between the two steps, and after an unrewritable result its contents are
 * incomplete and must not be installed.
 */
#include "dravencorc/bytecode/CodeInsertionHelper_dv.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateByteInstruction_dv.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"
#include "shared/KelmorantAssert.h"

namespace dravencor {

// Holds the table body from a build until its install; each build resets it first, so a result
// that is not installed by then is lost.
DataOutput CodeInsertionHelper::out;

namespace {

const char* const STACK_MAP_TABLE = "StackMapTable";
const int ACC_STATIC = 0x0008;

// Frame types of the StackMapTable format.
const int SAME_LOCALS_1_STACK_ITEM = 64;
// Types from here up to 246 are rejected, because their length is unknown and the frames behind
// them could not be found.
const int FIRST_RESERVED = 128;
const int SAME_LOCALS_1_STACK_ITEM_EXTENDED = 247;
const int SAME_FRAME_EXTENDED = 251;
const int FULL_FRAME = 255;

// Stores into a local variable.
const int ISTORE = 54;
const int ASTORE = 58;
const int ISTORE_0 = 59;
const int LSTORE_0 = 63;
const int FSTORE_0 = 67;
const int DSTORE_0 = 71;
const int ASTORE_0 = 75;

// Verification type tags.
const int ITEM_INTEGER = 1;
const int ITEM_FLOAT = 2;
const int ITEM_DOUBLE = 3;
const int ITEM_LONG = 4;
const int ITEM_OBJECT = 7;
const int ITEM_UNINITIALIZED = 8;

// The one line for a table that cannot be rewritten; it does not go through
// the agent's log call.
void reportUnrewritable(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportUnrewritable(const char* format, ...) {
  // A longer message is cut to 127 characters plus the terminator.
  char reason[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  std::fprintf(stderr, "Kelmorant> ERROR %s in StackMapTable attribute\n", reason);
  std::fflush(stderr);
}

// A same_frame, or a same_frame_extended when the delta needs 16 bits.
void writeSameFrame(DataOutput& output, int delta) {
  // Below 64 the type byte is itself the delta: 63 takes one byte, while 64 becomes type 251
  // followed by the 16-bit value.
  if (delta < SAME_LOCALS_1_STACK_ITEM) {
    output.write(static_cast<char>(delta));
  } else {
    output.write(static_cast<char>(SAME_FRAME_EXTENDED));
    output.writeShort(delta);
  }
}

// Whether the code stores anything into local 0 (xstore_0, or xstore with
// index 0, wide or not).
bool storesIntoSlotZero(CodeAttribute* code) {
  char* bytes = nullptr;
  const int length = code->getCode(&bytes);
  InstructionVector* list = ByteCodeReader::readByteCode(bytes, length);
  // Code that cannot be decoded counts as storing, so the handler frame claims less rather than a
  // `this` that may not hold.
  if (list == nullptr) return true;
  bool stores = false;
  for (AbstractInstruction* instruction : *list) {
    const int opcode = instruction->getOpcode();
    if (opcode == ISTORE_0 || opcode == LSTORE_0 || opcode == FSTORE_0 || opcode == DSTORE_0 || opcode == ASTORE_0 ||
        (opcode >= ISTORE && opcode <= ASTORE &&
         static_cast<ImmediateByteInstruction*>(instruction)->getImmediateByte() == 0)) {
      stores = true;
      break;
    }
  }
  // The instructions were decoded for this check alone and go back to their pools with the list.
  releaseInstructionList(list);
  return stores;
}

// The catch-all handler's frame holds `this` in instance methods and the
// Throwable, nothing else: a method may reuse a parameter's slot for a value
// of another type, and the handler only reports the exit and rethrows. When
// the method stores into local 0 itself, `this` is left out too.
bool writeHandlerFrame(DataOutput& output, int delta, ClassFile* cf, MethodInfo* method, CodeAttribute* code) {
  // A static method has no `this`, so its code is not decoded at all.
  bool withThis = (method->getAccessFlags() & ACC_STATIC) == 0 && !storesIntoSlotZero(code);
  output.write(static_cast<char>(FULL_FRAME));
  output.writeShort(delta);
  output.writeShort(withThis ? 1 : 0);
  if (withThis) {
    output.write(static_cast<char>(ITEM_OBJECT));
    output.writeShort(cf->getThisClass());
  }
  // Bytes of this frame are already in the output when this fails; the caller gives up the whole
  // table, so they need no undoing.
  int throwable = cf->getThrowableClassIndex();
  if (throwable == 0) {
    reportUnrewritable("handler frame type java/lang/Throwable not addable");
    return false;
  }
  output.writeShort(1);
  output.write(static_cast<char>(ITEM_OBJECT));
  output.writeShort(throwable);
  return true;
}

// Running state of the frames written: the new pc of the last one and
// whether there was one (the first frame's delta is its pc; every later one
// lies delta + 1 behind its predecessor).
struct FramePosition {
  int pc = 0;
  int seen = 0;
  int written = 0;

  // The delta for a frame at newPc, or -1 when frames would not ascend.
  int deltaTo(int newPc) const {
    // With a first frame at pc 10 the delta is 10 - 0 - 0 = 10, and a next one at 15 gets 15 - 10
    // - 1 = 4. A second frame at 10 would give -1, so two frames on one pc are refused as well.
    int delta = newPc - pc - seen;
    return delta < 0 ? -1 : delta;
  }
  void advance(int newPc) {
    pc = newPc;
    seen = 1;
    written++;
  }
};

// Re-encodes one old frame whose type byte has been read, at its new pc.
bool copyFrame(DataOutput& output, DataInput& in, const PcMap& map, int type, int delta) {
  if (type < SAME_LOCALS_1_STACK_ITEM) {
    writeSameFrame(output, delta);
    return true;
  }
  if (type < FIRST_RESERVED || type == SAME_LOCALS_1_STACK_ITEM_EXTENDED) {
    // Type 70 holds delta 6; if the new delta is 80, the frame becomes type 247 with 80 as a
    // short. A frame that was extended stays so even when its new delta is small.
    if (delta < SAME_LOCALS_1_STACK_ITEM && type < FIRST_RESERVED) {
      output.write(static_cast<char>(SAME_LOCALS_1_STACK_ITEM + delta));
    } else {
      output.write(static_cast<char>(SAME_LOCALS_1_STACK_ITEM_EXTENDED));
      output.writeShort(delta);
    }
    return CodeInsertionHelper::copyVerificationTypes(output, in, map, 1);
  }
  // chop (248 to 250), same_frame_extended (251), append (252 to 254), full (255)
  output.write(static_cast<char>(type));
  output.writeShort(delta);
  // A chop carries its number of dropped locals in the type byte, so neither it nor type 251 has
  // anything after the delta.
  if (type <= SAME_FRAME_EXTENDED) return true;
  // An append adds type - 251 locals: one for 252, three for 254.
  if (type < FULL_FRAME) return CodeInsertionHelper::copyVerificationTypes(output, in, map, type - 251);
  int locals = in.readUnsignedShort();
  output.writeShort(locals);
  if (!CodeInsertionHelper::copyVerificationTypes(output, in, map, locals)) return false;
  int stack = in.readUnsignedShort();
  output.writeShort(stack);
  return CodeInsertionHelper::copyVerificationTypes(output, in, map, stack);
}

}  // namespace

int compareInt(const void* a, const void* b) {
  // The difference cannot overflow as long as both values are non-negative, as pcs are.
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

int CodeInsertionHelper::getNewPc(const int* oldPcs, int oldCount, const int* newPcs, int newCount,
                                  const int* indexMap, int mapLength, int oldPc) {
  KELMORANT_ASSERT(oldPc >= 0);
  // The count is the smaller of the two lengths, since each old pc needs its entry in indexMap.
  // That one map serves for both index roles here.
  PcMap map{oldPcs, oldCount < mapLength ? oldCount : mapLength, newPcs, newCount, indexMap,
            indexMap, 0, 0};
  int newPc = map.newTargetPc(oldPc);
  return newPc < 0 ? oldPc : newPc;
}

bool CodeInsertionHelper::copyVerificationTypes(DataOutput& output, DataInput& in,
                                                const PcMap& map, int n) {
  for (int i = 0; i < n; i++) {
    int tag = in.readUnsignedByte();
    // Checked before the tag is used, so that a value from a failed read is not reported as an
    // unknown type.
    if (in.hasOverrun()) break;
    if (tag > ITEM_UNINITIALIZED) {
      reportUnrewritable("unknown verification type %d", tag);
      return false;
    }
    output.write(static_cast<char>(tag));
    if (tag == ITEM_OBJECT) {
      // The class index is copied as it stands; inserting code moves pcs, not constants.
      output.writeShort(in.readUnsignedShort());
    } else if (tag == ITEM_UNINITIALIZED) {
      int oldPc = in.readUnsignedShort();
      int newPc = map.newInstructionPc(oldPc);
      // An overrun here is left to the check after the loop, which reports truncation instead of a
      // misleading pc.
      if (newPc < 0 && !in.hasOverrun()) {
        reportUnrewritable("uninitialized object of pc %d not at an instruction", oldPc);
        return false;
      }
      output.writeShort(newPc);
    }
  }
  if (in.hasOverrun()) {
    reportUnrewritable("truncated verification types");
    return false;
  }
  return true;
}

CodeInsertionHelper::FrameResult CodeInsertionHelper::buildStackMapTable(
    const PcMap& map, int handlerPc, CodeAttribute* code, MethodInfo* method, int entryFrame) {
  out.reset();
  ClassFile* cf = code->getClassFile();
  AttributeInfo* table = code->findAttributeByName(STACK_MAP_TABLE);
  bool entryPending = entryFrame >= 0;
  if (table == nullptr && !entryPending && handlerPc < 0) return FRAMES_NONE;
  // Tested before anything is built, so that a missing name refuses the method now and not at
  // install time, when other tables may have been changed.
  if (table == nullptr && cf->getStackMapTableNameIndex() == 0) {
    reportUnrewritable("name not addable");
    return FRAMES_UNREWRITABLE;
  }

  FramePosition position;
  out.writeShort(0);  // the count, set at the end
  if (table != nullptr) {
    // A body set by an earlier install comes first, so a second rewrite starts from the frames of
    // the first.
    char* body = table->getOwnedInfo() != nullptr ? table->getOwnedInfo()
                                                  : const_cast<char*>(table->getInfo());
    DataInput in(body, body != nullptr ? table->getAttributeLength() : 0);
    int count = in.readUnsignedShort();
    // Starting at -1 lets one formula serve every frame: deltas 10 and 4 give pcs 10 and 15. The
    // wide type is needed because 65535 frames of delta 65535 would pass the range of an int.
    long long oldPc = -1;
    for (int f = 0; f < count && !in.hasOverrun(); f++) {
      int type = in.readUnsignedByte();
      int oldDelta = type;
      if (type >= FIRST_RESERVED && type < SAME_LOCALS_1_STACK_ITEM_EXTENDED) {
        reportUnrewritable("unknown frame type %d", type);
        return FRAMES_UNREWRITABLE;
      }
      if (type >= SAME_LOCALS_1_STACK_ITEM_EXTENDED) {
        oldDelta = in.readUnsignedShort();
      } else if (type >= SAME_LOCALS_1_STACK_ITEM) {
        oldDelta = type - SAME_LOCALS_1_STACK_ITEM;
      }
      if (in.hasOverrun()) break;
      oldPc += oldDelta + 1;
      // A frame at or behind the end of the old code is refused without a lookup.
      int newPc = oldPc < map.oldLength ? map.newTargetPc(oldPc) : -1;
      if (newPc < 0) {
        reportUnrewritable("frame at pc %lld not at an instruction", oldPc);
        return FRAMES_UNREWRITABLE;
      }
      if (entryPending) {
        entryPending = false;
        // An old frame at the method's start describes it already.
        if (oldPc != 0) {
          // As the first frame, its delta is its pc. With the entry frame at 4, an old frame now
          // at 12 gets delta 12 - 4 - 1 = 7.
          writeSameFrame(out, entryFrame);
          position.advance(entryFrame);
        }
      }
      int delta = position.deltaTo(newPc);
      if (delta < 0) {
        reportUnrewritable("frame at pc %lld out of order", oldPc);
        return FRAMES_UNREWRITABLE;
      }
      if (!copyFrame(out, in, map, type, delta)) return FRAMES_UNREWRITABLE;
      position.advance(newPc);
    }
    // The count and the body must agree exactly; leftover bytes are refused just like missing
    // ones.
    if (in.hasOverrun() || !in.atEnd()) {
      reportUnrewritable("truncated or overlong table");
      return FRAMES_UNREWRITABLE;
    }
  }
  // Still pending when there was no table or it held no frames.
  if (entryPending) {
    writeSameFrame(out, entryFrame);
    position.advance(entryFrame);
  }
  // Written last because frames must ascend, so the handler has to lie behind every other frame.
  if (handlerPc >= 0) {
    KELMORANT_ASSERT(method != nullptr);
    int delta = position.deltaTo(handlerPc);
    if (delta < 0) {
      reportUnrewritable("handler frame at pc %d out of order", handlerPc);
      return FRAMES_UNREWRITABLE;
    }
    if (!writeHandlerFrame(out, delta, cf, method, code)) return FRAMES_UNREWRITABLE;
    position.advance(handlerPc);
  }
  // Fills in the count, high byte first: 300 frames give 1 and 44. It includes the entry and
  // handler frames.
  out.getBuffer()[0] = static_cast<char>(position.written >> 8);
  out.getBuffer()[1] = static_cast<char>(position.written);
  return FRAMES_BUILT;
}

bool CodeInsertionHelper::installStackMapTable(CodeAttribute* code) {
  AttributeInfo* table = code->findAttributeByName(STACK_MAP_TABLE);
  if (table == nullptr) {
    ClassFile* cf = code->getClassFile();
    int nameIndex = cf != nullptr ? cf->getStackMapTableNameIndex() : 0;
    // Leaves before an attribute is taken or added, so the code is unchanged on failure.
    if (nameIndex == 0) return false;
    table = AttributeInfo::getInstance();
    table->setAttributeNameIndex(nameIndex);
    table->setClassFile(cf);
    code->getAttributes().push_back(table);
  }
  int length = out.getSize();
  // The attribute needs its own copy, because the next build overwrites the shared output.
  char* body = new char[length];
  std::memcpy(body, out.getBuffer(), static_cast<size_t>(length));
  table->setOwnedInfo(body, length);
  return true;
}

bool CodeInsertionHelper::writeStackMapTable(const PcMap& map, int handlerPc, CodeAttribute* code,
                                             MethodInfo* method, int entryFrame) {
  switch (buildStackMapTable(map, handlerPc, code, method, entryFrame)) {
    case FRAMES_NONE:
      // Without a table, an entry frame or a handler there is nothing to install, which counts as
      // success.
      return true;
    case FRAMES_BUILT:
      return installStackMapTable(code);
    case FRAMES_UNREWRITABLE:
      break;
  }
  return false;
}

bool CodeInsertionHelper::addObjectInitStackMapTable(CodeAttribute* code, int frame) {
  out.reset();
  // The body is three bytes, the count 0 1 and then the frame, so the byte must be a complete
  // frame by itself, such as 0 to 63 for a same_frame at that pc.
  out.writeShort(1);
  out.write(static_cast<char>(frame));
  return installStackMapTable(code);
}

}  // namespace dravencor

/*
 * Answers questions about a JVM opcode from its number alone: its mnemonic, from a table indexed
 * by the opcode, and the layout of its operands, from a chain of range tests. Both look-ups check
 * that the number lies in 0 to 255 before they use it. The layout decides which instruction object
 * the reader makes and how far the raw-byte scan steps, so a wrong range here would misplace the
 * instructions decoded after it. No state is kept, and the names are string literals that callers
 * must not free.
 */
#include "dravencorc/bytecode/OpcodesUtil_dv.h"

namespace dravencor {

namespace {

// The position in the table is the opcode, so no entry may be dropped or added: the 51 nulls fill
// 203 to 253 and keep impdep1 at 254 and impdep2 at 255.
const char* const opcodeVerbose[256] = {
    "nop", "aconst_null", "iconst_m1", "iconst_0", "iconst_1", "iconst_2", "iconst_3", "iconst_4",
    "iconst_5", "lconst_0", "lconst_1", "fconst_0", "fconst_1", "fconst_2", "dconst_0", "dconst_1",
    "bipush", "sipush", "ldc", "ldc_w", "ldc2_w", "iload", "lload", "fload",
    "dload", "aload", "iload_0", "iload_1", "iload_2", "iload_3", "lload_0", "lload_1",
    "lload_2", "lload_3", "fload_0", "fload_1", "fload_2", "fload_3", "dload_0", "dload_1",
    "dload_2", "dload_3", "aload_0", "aload_1", "aload_2", "aload_3", "iaload", "laload",
    "faload", "daload", "aaload", "baload", "caload", "saload", "istore", "lstore",
    "fstore", "dstore", "astore", "istore_0", "istore_1", "istore_2", "istore_3", "lstore_0",
    "lstore_1", "lstore_2", "lstore_3", "fstore_0", "fstore_1", "fstore_2", "fstore_3", "dstore_0",
    "dstore_1", "dstore_2", "dstore_3", "astore_0", "astore_1", "astore_2", "astore_3", "iastore",
    "lastore", "fastore", "dastore", "aastore", "bastore", "castore", "sastore", "pop",
    "pop2", "dup", "dup_x1", "dup_x2", "dup2", "dup2_x1", "dup2_x2", "swap",
    "iadd", "ladd", "fadd", "dadd", "isub", "lsub", "fsub", "dsub",
    "imul", "lmul", "fmul", "dmul", "idiv", "ldiv", "fdiv", "ddiv",
    "irem", "lrem", "frem", "drem", "ineg", "lneg", "fneg", "dneg",
    "ishl", "lshl", "ishr", "lshr", "iushr", "lushr", "iand", "land",
    "ior", "lor", "ixor", "lxor", "iinc", "i2l", "i2f", "i2d",
    "l2i", "l2f", "l2d", "f2i", "f2l", "f2d", "d2i", "d2l",
    "d2f", "i2b", "i2c", "i2s", "lcmp", "fcmpl", "fcmpg", "dcmpl",
    "dcmpg", "ifeq", "ifne", "iflt", "ifge", "ifgt", "ifle", "if_icmpeq",
    "if_icmpne", "if_icmplt", "if_icmpge", "if_icmpgt", "if_icmple", "if_acmpeq", "if_acmpne", "goto",
    "jsr", "ret", "tableswitch", "lookupswitch", "ireturn", "lreturn", "freturn", "dreturn",
    "areturn", "return", "getstatic", "putstatic", "getfield", "putfield", "invokevirtual",
    "invokespecial", "invokestatic", "invokeinterface", "invokedynamic", "new", "newarray",
    "anewarray", "arraylength", "athrow", "checkcast", "instanceof", "monitorenter", "monitorexit",
    "wide", "multianewarray", "ifnull", "ifnonnull", "goto_w", "jsr_w", "breakpoint",
    // 203 to 253 have no instruction.
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, "impdep1", "impdep2"};

// The tests run in ascending order and each upper bound relies on the lower opcodes having
// returned already, so they must not be reordered. For 54 (istore) the tests up to 53 fail and
// opcode <= 58 answers FORMAT_IMMEDIATE_BYTE. A negative number would pass the first test as
// FORMAT_SIMPLE, so getFormat checks the range first.
InstructionFormat formatOf(int opcode) {
  if (opcode <= 15) return FORMAT_SIMPLE;
  // ldc (18) has a one-byte constant pool index, while ldc_w and ldc2_w (19, 20) take two bytes
  // like sipush (17).
  if (opcode == 16 || opcode == 18) return FORMAT_IMMEDIATE_BYTE;
  if (opcode == 17 || opcode == 19 || opcode == 20) return FORMAT_IMMEDIATE_SHORT;
  if (opcode <= 25) return FORMAT_IMMEDIATE_BYTE;
  if (opcode <= 53) return FORMAT_SIMPLE;
  if (opcode <= 58) return FORMAT_IMMEDIATE_BYTE;
  if (opcode <= 131) return FORMAT_SIMPLE;
  if (opcode == 132) return FORMAT_INCREMENT;
  if (opcode <= 152) return FORMAT_SIMPLE;
  if (opcode <= 168) return FORMAT_BRANCH;
  if (opcode == 169) return FORMAT_IMMEDIATE_BYTE;
  if (opcode == 170) return FORMAT_TABLESWITCH;
  if (opcode == 171) return FORMAT_LOOKUPSWITCH;
  if (opcode <= 177) return FORMAT_SIMPLE;
  if (opcode <= 184) return FORMAT_IMMEDIATE_SHORT;
  if (opcode <= 186) return FORMAT_INVOKE_INTERFACE;
  if (opcode == 187) return FORMAT_IMMEDIATE_SHORT;
  // newarray holds a one-byte element type code, unlike new and anewarray on either side, which
  // hold a two-byte class index.
  if (opcode == 188) return FORMAT_IMMEDIATE_BYTE;
  if (opcode == 189) return FORMAT_IMMEDIATE_SHORT;
  if (opcode <= 191) return FORMAT_SIMPLE;
  if (opcode <= 193) return FORMAT_IMMEDIATE_SHORT;
  if (opcode <= 196) return FORMAT_SIMPLE;
  if (opcode == 197) return FORMAT_MULTIANEWARRAY;
  if (opcode <= 199) return FORMAT_BRANCH;
  if (opcode <= 201) return FORMAT_IMMEDIATE_INT;
  if (opcode == 202 || opcode >= 254) return FORMAT_SIMPLE;
  return FORMAT_INVALID;
}

}  // namespace

const char* OpcodesUtil::getVerbose(int opcode) {
  // The cast turns a negative opcode into a large unsigned number, so one comparison refuses both
  // sides of the range.
  if (static_cast<unsigned int>(opcode) > 255) return nullptr;
  return opcodeVerbose[opcode];
}

const char* OpcodesUtil::getArrayTypeVerbose(int type) {
  static const char* const names[] = {"boolean", "char", "float", "double",
                                      "byte",    "short", "int",  "long"};
  if (type < 4 || type > 11) return "invalid array type";
  // Type 4 is entry 0, so type 10 gives names[6], "int".
  return names[type - 4];
}

InstructionFormat OpcodesUtil::getFormat(int opcode) {
  if (static_cast<unsigned int>(opcode) > 255) return FORMAT_INVALID;
  return formatOf(opcode);
}

}  // namespace dravencor

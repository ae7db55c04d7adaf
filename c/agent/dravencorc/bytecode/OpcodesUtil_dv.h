#ifndef DRAVENCOR_BYTECODE_OPCODESUTIL_DV_H
#define DRAVENCOR_BYTECODE_OPCODESUTIL_DV_H

namespace dravencor {

// The operand layout of an opcode, which also names the instruction class
// that models it. The reader and the raw-byte scan both take it from here.
enum InstructionFormat {
  FORMAT_INVALID,            // 203 to 253: no instruction
  FORMAT_SIMPLE,             // no operands (including the wide prefix itself)
  FORMAT_IMMEDIATE_BYTE,     // u1 operand, u2 behind a wide prefix
  FORMAT_INCREMENT,          // iinc: index and constant, u1 each, u2 each when wide
  FORMAT_IMMEDIATE_SHORT,    // u2 operand
  FORMAT_INVOKE_INTERFACE,   // u2 index, u1 count, u1 zero (invokeinterface, invokedynamic)
  FORMAT_MULTIANEWARRAY,     // u2 index, u1 dimensions
  FORMAT_BRANCH,             // s2 branch offset
  FORMAT_IMMEDIATE_INT,      // s4 branch offset (goto_w, jsr_w)
  FORMAT_TABLESWITCH,
  FORMAT_LOOKUPSWITCH,
};

// Opcode names and layouts of the JVM instruction set.
class OpcodesUtil {
 public:
  static const int NOP = 0;
  static const int ICONST_0 = 3;
  static const int BIPUSH = 16;
  static const int SIPUSH = 17;
  static const int POP = 87;
  static const int IINC = 132;
  static const int GOTO = 167;
  static const int TABLESWITCH = 170;
  static const int LOOKUPSWITCH = 171;
  static const int RETURN = 177;
  static const int INVOKEINTERFACE = 185;
  static const int INVOKEDYNAMIC = 186;
  static const int NEW = 187;
  static const int NEWARRAY = 188;
  static const int ANEWARRAY = 189;
  static const int WIDE = 196;
  static const int MULTIANEWARRAY = 197;
  static const int GOTO_W = 200;
  static const int JSR_W = 201;

  // The mnemonic of the JVM instruction set ("breakpoint", "impdep1" and
  // "impdep2" for 202, 254, 255); null for 203 to 253 and outside 0 to 255.
  static const char* getVerbose(int opcode);
  // The element type names of newarray (4 to 11), else "invalid array type".
  static const char* getArrayTypeVerbose(int type);
  // FORMAT_INVALID outside 0 to 255.
  static InstructionFormat getFormat(int opcode);
};

}  // namespace dravencor

#endif

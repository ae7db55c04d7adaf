# Class-file library: the object model of Java class files (constant pool,
# members, attributes) with its two-stage reader, writer, data streams and
# log; instructions, the bytecode reader and writer, code insertion and
# stack-map frame maintenance.
kelmorant_area(kelmorant_classfile
  SOURCES
    dravencorc/bytecode/AbstractInstruction_dv.cpp
    dravencorc/bytecode/BranchInstruction_dv.cpp
    dravencorc/bytecode/BytecodePools_dv.cpp
    dravencorc/bytecode/CodeInsertionHelper_dv.cpp
    dravencorc/bytecode/CodeInsertion_dv.cpp
    dravencorc/bytecode/DescriptorHelper_dv.cpp
    dravencorc/bytecode/ImmediateByteInstruction_dv.cpp
    dravencorc/bytecode/ImmediateIntInstruction_dv.cpp
    dravencorc/bytecode/ImmediateShortInstruction_dv.cpp
    dravencorc/bytecode/IncrementInstruction_dv.cpp
    dravencorc/bytecode/InvokeInterfaceInstruction_dv.cpp
    dravencorc/bytecode/LookupSwitchInstruction_dv.cpp
    dravencorc/bytecode/MatchOffsetPair_dv.cpp
    dravencorc/bytecode/MultianewarrayInstruction_dv.cpp
    dravencorc/bytecode/OpcodesUtil_dv.cpp
    dravencorc/bytecode/PaddedInstruction_dv.cpp
    dravencorc/bytecode/PcMap_dv.cpp
    dravencorc/bytecode/SimpleInstruction_dv.cpp
    dravencorc/bytecode/TableSwitchInstruction_dv.cpp
    dravencorc/io/ByteCodeReader_dv.cpp
    dravencorc/io/ByteCodeWriter_dv.cpp
    dravencorc/io/ClassFileReader_dv.cpp
    dravencorc/io/ClassFileWriter_dv.cpp
    dravencorc/io/DataInput_dv.cpp
    dravencorc/io/DataOutput_dv.cpp
    dravencorc/io/Log_dv.cpp
    dravencorc/structures/AbstractStructureHelper_dv.cpp
    dravencorc/structures/AbstractStructureWithAttributes_dv.cpp
    dravencorc/structures/AbstractStructure_dv.cpp
    dravencorc/structures/AttributeHelper_dv.cpp
    dravencorc/structures/AttributeInfo_dv.cpp
    dravencorc/structures/CPInfo_dv.cpp
    dravencorc/structures/ClassFile_dv.cpp
    dravencorc/structures/ClassMember_dv.cpp
    dravencorc/structures/CodeAttribute_dv.cpp
    dravencorc/structures/ConstantClassInfo_dv.cpp
    dravencorc/structures/ConstantDoubleInfo_dv.cpp
    dravencorc/structures/ConstantFieldrefInfo_dv.cpp
    dravencorc/structures/ConstantFloatInfo_dv.cpp
    dravencorc/structures/ConstantIntegerInfo_dv.cpp
    dravencorc/structures/ConstantInterfaceMethodrefInfo_dv.cpp
    dravencorc/structures/ConstantInvokeDynamicInfo_dv.cpp
    dravencorc/structures/ConstantLargeNumeric_dv.cpp
    dravencorc/structures/ConstantLongInfo_dv.cpp
    dravencorc/structures/ConstantMethodHandleInfo_dv.cpp
    dravencorc/structures/ConstantMethodTypeInfo_dv.cpp
    dravencorc/structures/ConstantMethodrefInfo_dv.cpp
    dravencorc/structures/ConstantNameAndTypeInfo_dv.cpp
    dravencorc/structures/ConstantNumeric_dv.cpp
    dravencorc/structures/ConstantPoolUtil_dv.cpp
    dravencorc/structures/ConstantReference_dv.cpp
    dravencorc/structures/ConstantStringInfo_dv.cpp
    dravencorc/structures/ConstantUtf8Index_dv.cpp
    dravencorc/structures/ConstantUtf8Info_dv.cpp
    dravencorc/structures/ConstantValueAttribute_dv.cpp
    dravencorc/structures/DeprecatedAttribute_dv.cpp
    dravencorc/structures/ExceptionTableEntry_dv.cpp
    dravencorc/structures/ExceptionsAttribute_dv.cpp
    dravencorc/structures/FieldInfo_dv.cpp
    dravencorc/structures/InnerClassesAttribute_dv.cpp
    dravencorc/structures/InnerClassesEntry_dv.cpp
    dravencorc/structures/LineNumberTableAttribute_dv.cpp
    dravencorc/structures/LineNumberTableEntry_dv.cpp
    dravencorc/structures/LocalVariableTableAttribute_dv.cpp
    dravencorc/structures/LocalVariableTableEntry_dv.cpp
    dravencorc/structures/LocalVariableTypeTableAttribute_dv.cpp
    dravencorc/structures/MethodInfo_dv.cpp
    dravencorc/structures/SourceFileAttribute_dv.cpp
    dravencorc/structures/SyntheticAttribute_dv.cpp
  DEPS kelmorant_foundation)
# Class bytes are handled inside the VM's process: nothing here throws.
target_compile_options(kelmorant_classfile PRIVATE -fno-exceptions)

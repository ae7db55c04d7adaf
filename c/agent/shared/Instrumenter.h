#ifndef KELMORANT_SHARED_INSTRUMENTER_H
#define KELMORANT_SHARED_INSTRUMENTER_H

#include <jni.h>

#include <map>
#include <utility>
#include <vector>

#include "dravencorc/bytecode/BytecodePools_dv.h"
#include "shared/HashMap.h"
#include "shared/MethodIdTable.h"
#include "shared/MethodIdentifier.h"
#include "shared/PointerHashMap.h"
#include "shared/String.h"

class ClassData;
class LiveClassProfilingSession;
class LiveProfilingSession;
class MethodDesc;

namespace dravencor {
class AbstractInstruction;
class ClassFile;
class CodeAttribute;
class CodeInsertion;
class ConstantUtf8Info;
class MethodInfo;
}  // namespace dravencor

// The bytecode instrumenter of dynamic instrumentation: it rewrites the
// methods of a class so that they report entry, exit, exception handlers,
// filtered and constructor calls, line hints and sleep brackets to the
// agent's Java callee, and adds a catch-all handler over the reachable code
// so that a method left by an exception reports its exit too. It keeps its
// own class and method records and hands out the method ids that rewritten
// code pushes.
//
// Everything runs under the class monitor (1) except the reads of
// idToMethodDesc and isNetIoMethod, which any thread may do.
class Instrumenter {
 public:
  // Slots of the callee's Methodref entries in a class being rewritten.
  enum Slot {
    ENTER_CONSTRUCTOR = 0,
    ENTER_METHOD = 1,
    EXIT_METHOD = 2,
    FILTER_ENTER = 3,
    FILTER_EXIT = 4,
    LINE_NUMBER_HINT = 5,
    EXCEPTION_HANDLER = 6,
    ENTER_SLEEP = 7,
    EXIT_SLEEP = 8,
    SLOT_COUNT = 9
  };
  // Constant-pool indices of the callee's Methodrefs; 0 for absent.
  struct MethodIndices {
    unsigned int slots[SLOT_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned int& operator[](int slot) { return slots[slot]; }
    unsigned int operator[](int slot) const { return slots[slot]; }
  };

  // What the rewrites of this process did, method by method (offline tool).
  struct Statistics {
    int hooked = 0;
    int withoutWrappers = 0;  // hooked again without call-site wrappers
    int kept[5] = {0, 0, 0, 0, 0};  // left as they were, by insertion error code
  };

  // A constant-pool index list of call sites (sleep or park references).
  typedef std::vector<int> ReferenceList;

  static constexpr int FIRST_METHOD_ID = 1000;
  static constexpr int METHOD_TO_ID_BUCKETS = 50000;
  static constexpr int CLASS_NAME_BUFFER_SIZE = 65536;
  static constexpr const char* CALLEE_CLASS = "com/kelmorant/agent/InstrumentationCallee";

  static inline LiveClassProfilingSession* liveClassProfilingSession = nullptr;
  static inline LiveProfilingSession* liveProfilingSession = nullptr;
  static char classNameBuffer[CLASS_NAME_BUFFER_SIZE];
  // The instrumenter's class records by dotted name, its method records.
  static HashMap<kelmorant::String, ClassData>* classNameToClassData;
  static HashMap<MethodIdentifier, MethodDesc>* methodIdentifierToMethodDesc;
  // Method ids (the value holds the int), and back; ids are never reused.
  static PointerHashMap<void, MethodDesc*>* methodDescToId;
  static MethodIdTable* idToMethodDesc;
  static int currentId;
  static Statistics statistics;

  static void initialize(LiveClassProfilingSession* classPart, LiveProfilingSession* session);

  // Rewrites every method of the class that isInstrumented accepts; the
  // lists (null for none) name the constant-pool indices of sleep and park
  // call sites to bracket.
  static void instrumentClassFile(JNIEnv* env, const char* className, bool callTree, bool specialOnly,
                                  const ReferenceList* otherSleepRefs, const ReferenceList* parkRefs,
                                  dravencor::ClassFile* cf, bool redefining, bool fromTransformer);
  // 0 when rewritten or nothing to do, else CodeInsertion's error code.
  static int addProfilingHookToMethod(JNIEnv* env, const char* className, dravencor::ClassFile* cf,
                                      dravencor::MethodInfo* method, MethodIndices& indices,
                                      bool specialOnly, const ReferenceList* otherSleepRefs,
                                      const ReferenceList* parkRefs, bool netIo, bool redefining,
                                      bool fromTransformer);
  static dravencor::CodeInsertionVector* createCodeInsertions(
      JNIEnv* env, dravencor::ClassFile* cf, dravencor::MethodInfo* method, dravencor::CodeAttribute* code,
      dravencor::InstructionVector* list, MethodIndices& indices, bool specialOnly,
      const ReferenceList* otherSleepRefs, const ReferenceList* parkRefs, bool netIo,
      MethodDesc* methodDesc, int& catchAllSize, bool fromTransformer);
  static bool scanInstructions(JNIEnv* env, dravencor::CodeInsertionVector* insertions,
                               dravencor::ClassFile* cf, dravencor::InstructionVector* list,
                               MethodIndices& indices, int high, int low, dravencor::CodeAttribute* code,
                               bool noCallSites, const ReferenceList* otherSleepRefs,
                               const ReferenceList* parkRefs, bool constructor, ClassData* callerClass);

  // Sequence builders.
  static dravencor::CodeInsertion* createFilterCodeInsertion(JNIEnv* env, dravencor::ClassFile* cf,
                                                            int index, int cpIndex, MethodIndices& indices,
                                                            bool sleepSite, int line, ClassData* callerClass);
  static dravencor::CodeInsertion* createReturnCodeInsertion(int index, int opcode, MethodIndices& indices,
                                                            bool hasSleep, int high, int low);
  static dravencor::CodeInsertion* createExceptionHandlerInsertion(int index, MethodIndices& indices,
                                                                  bool hasSleep, int high, int low);
  static dravencor::InstructionVector* createFinallyInstructions(MethodIndices& indices, bool hasSleep,
                                                                int low, int high, int& size);

  // Method tests.
  static bool isInstrumented(JNIEnv* env, bool specialOnly, const char* className, dravencor::ClassFile* cf,
                             dravencor::MethodInfo* method, bool fromTransformer);
  static bool isIgnoredMethod(const char* className, const char* name, int nameLength, const char* signature,
                              int signatureLength);
  static bool isFilterInstrMethod(const char* className, const char* name, int nameLength,
                                  const char* signature, int signatureLength, bool* ignored);
  static bool checkForSpecialMethod(dravencor::ClassFile* cf, dravencor::MethodInfo* method, const char* name,
                                    const char* descriptor, int flags);
  static bool isNativeInstrumented(JNIEnv* env, const char* className, dravencor::ConstantUtf8Info* name,
                                   dravencor::ConstantUtf8Info* descriptor);

  // Registries.
  static ClassData* getClassData(JNIEnv* env, const char* className, bool create);
  static MethodDesc* getMethodDesc(JNIEnv* env, const char* className, const char* name, int nameLength,
                                   const char* signature, int signatureLength, bool create);
  static MethodDesc* getInstrumenterMethodDesc(MethodDesc* methodDesc);
  // The record's id, the next one on first use.
  static int getMethodId(MethodDesc* methodDesc);

  // A method's instrumentation state changes only once its new code is in
  // the class bytes handed back: the rewrite plans it, the driver commits
  // or drops the plan.
  static void planInstrumentationState(MethodDesc* methodDesc, int state);
  static void commitInstrumentationStates();
  static void dropInstrumentationStates();

  // Small helpers.
  static bool hasSleepCall(dravencor::InstructionVector* list, const ReferenceList* otherSleepRefs,
                           const ReferenceList* parkRefs, dravencor::ClassFile* cf);
  // The source line of a pc: 0 without a table or entries; else the line
  // of the entry with the greatest start pc at or below it, in any order.
  static int getLineNumber(dravencor::CodeAttribute* code, int offset);
  static int getInstructionSize(dravencor::AbstractInstruction* instruction, int offset);
  static int getClassNameFromConstantPool(char* buffer, int size, dravencor::ClassFile* cf, int classIndex,
                                          bool dots);
  static char getLoadOpcode(char type, int& slot);
  static int getReturnOpcode(char type, int* width);
  static char* getStringCopy(const char* chars, int length);
  static bool isEqualWithoutSlash(const char* a, const char* b);

  // The catch-all handler's exception-table entries.
  typedef std::pair<int, int> Range;
  static void addFinallyHandlerToExceptionTable(dravencor::ClassFile* cf, dravencor::CodeAttribute* code,
                                                dravencor::InstructionVector* list, int firstProtected,
                                                int catchAllSize);
  static bool calculateReachableIntervals(std::vector<Range>& ranges, dravencor::InstructionVector* list,
                                          dravencor::CodeAttribute* code);
  static bool checkControlFlow(std::vector<int>& workList, dravencor::AbstractInstruction* instruction,
                               int offset);
  // Byte offset of each instruction to its index; answers the code length.
  static int calculatePositions(std::map<int, int>& positions, dravencor::InstructionVector* list);

  // Net I/O: the classes and methods whose time counts as net I/O.
  struct NetIoMethod {
    const char* className;
    const char* methodName;  // null for any
    const char* signature;   // null for any
  };
  static const char* const NET_IO_CLASSES[13];
  static const NetIoMethod NET_IO_METHODS[21];
  static bool isNetIoClass(const char* className);
  static bool isNetIoMethod(const MethodDesc* methodDesc);
  // Native wrapping is off: a method's own Code attribute, or null.
  static dravencor::CodeAttribute* getCodeAttributeOrCreateForNativeMethod(JNIEnv* env, const char* className,
                                                                         dravencor::ClassFile* cf,
                                                                         dravencor::MethodInfo* method,
                                                                         bool redefining);

  // Component registrations on the instrumenter's own records.
  static void registerComponentType(const char* className, int type);
  static ClassData* registerDisplayName(const char* className, const char* displayName);

 private:
  static std::vector<std::pair<MethodDesc*, int>>* plannedStates;
};

#endif
